#!/usr/bin/env bash
# Builds everything with clang and the given sanitizers into
# build-sanitize-<name>/ and runs the test suite there.
#
#   scripts/sanitize.sh address,undefined [CTEST_ARGS...]
#   scripts/sanitize.sh thread [CTEST_ARGS...]
#
# The sanitizers' run-time options are built into every executable
# (cmake/sanitizer_options.cpp). Extra arguments go to ctest (e.g. -R to pick
# tests). The compiler is clang unless CC and CXX name another (g++ has its
# own sanitizer runtimes, which differ in what they intercept).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/sanitize.sh SANITIZERS [CTEST_ARGS...]" >&2
  exit 2
fi
sanitizers=$1
shift
cc=${CC:-clang}
cxx=${CXX:-clang++}
build="build-sanitize-${sanitizers//,/-}-$(basename "$cxx")"
jobs=${TAVRO_JOBS:-$(nproc)}
CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRO_SANITIZE="$sanitizers" -DTAVRO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
