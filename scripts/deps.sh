#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy)
# tavro-inspect reads video files through FFmpeg's libraries (the command
# only); the ffmpeg command makes the test videos.
PACKAGES+=(pkg-config libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
