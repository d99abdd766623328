#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#   scripts/deps.sh             the native build and its tests
#   scripts/deps.sh --windows   the Windows cross build (mingw-w64, posix
#                               threads) and Wine to run its tests
#   scripts/deps.sh --peers     the native set plus the peer benchmark's
#                               peers (bench/peers/run.sh): XNNPACK and
#                               ONNX Runtime
set -euo pipefail

PACKAGES=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy)
# tavro-inspect reads video files through FFmpeg's libraries (the command
# only); the ffmpeg command makes the test videos.
PACKAGES+=(pkg-config libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg)
# The ONNX export and import tools (tools/model/*_onnx.py).
PACKAGES+=(python3-onnx)
# The HTML report: zlib for its PNG thumbnails; chromium renders it in a test.
PACKAGES+=(zlib1g-dev chromium)
# The sanitizer builds and the fuzz targets (.ci/run): clang, its sanitizer
# and libFuzzer runtimes, and llvm-symbolizer for readable reports.
PACKAGES+=(clang libclang-rt-14-dev llvm)
APT_FLAGS=()
if [ "${1:-}" = --peers ]; then
  # XNNPACK's subgraph API (its header includes pthreadpool's); the
  # benchmark only, never the library.
  PACKAGES+=(libxnnpack-dev libpthreadpool-dev)
fi
if [ "${1:-}" = --windows ]; then
  # GoogleTest comes as sources (libgtest-dev), built with the cross compiler.
  PACKAGES=(cmake ninja-build libgtest-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)
  APT_FLAGS=(--no-install-recommends)
fi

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
  $SUDO apt-get install -y -qq "${APT_FLAGS[@]}" "${missing[@]}"
fi

# The Windows build needs nothing more.
if [ "${1:-}" = --windows ]; then exit 0; fi

# ONNX Runtime for the test that runs the exported model: the npm package
# (its CPU library ships inside it; install scripts are not run). Without
# node or the registry the test is skipped and says why.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nodejs npm || true
fi
ORT_DIR="$(dirname "$0")/../tools/model/ort"
if command -v npm >/dev/null 2>&1 && [ ! -d "$ORT_DIR/node_modules/onnxruntime-node" ]; then
  echo "installing onnxruntime-node into tools/model/ort" >&2
  (cd "$ORT_DIR" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) ||
    echo "deps: onnxruntime-node not installed; the ONNX Runtime test will be skipped" >&2
fi
