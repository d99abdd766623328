#!/usr/bin/env bash
# The soak and streams tests at length, as one command:
#
#   scripts/soak.sh [FRAMES [SANITIZERS]]
#
# FRAMES (default 100000) frames of assorted sizes through one object, with
# resident size and heap at start and end and frames per second; FRAMES / 20
# create/init/destroy cycles; FRAMES / 8 frames per thread for 2, 4 and 8
# objects on as many threads, compared bit for bit with one thread. With
# SANITIZERS (e.g. address,undefined: LeakSanitizer checks the cycles) the
# tests run in that sanitizer build (scripts/sanitize.sh makes it).
# The suite runs the same tests in their short form.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-100000}
if [ $# -ge 2 ]; then
  build="build-sanitize-${2//,/-}-clang++"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_SANITIZE="$2" -DTAVRO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${TAVRO_JOBS:-$(nproc)}" --target soak_tests
else
  build=build
  scripts/build.sh
fi
TAVRO_SOAK_FRAMES=$frames "$build/tests/soak_tests"
