#!/usr/bin/env bash
# Cross-builds for 64-bit Windows into ./build-win (mingw-w64, see
# cmake/toolchains/mingw-w64-x86_64.cmake) and runs the test suite under Wine,
# headless, in a fresh Wine prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --windows
jobs=${TAVRO_JOBS:-$(nproc)}
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
      -DTAVRO_BUILD_BENCH=OFF >/dev/null
cmake --build build-win -j "$jobs"

start=$(date +%s)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavro-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  # Only the server of this prefix: started by this script.
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
wine wineboot --init >/dev/null 2>&1

status=0
ctest --test-dir build-win --output-on-failure -j "$jobs" || status=$?

# What ran: the GoogleTest cases of every program, and the other checks.
log=build-win/Testing/Temporary/LastTest.log
cases=$(tr -d '\r' <"$log" | sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' |
        awk '{ s += $1 } END { print s + 0 }')
echo "Windows suite under Wine: $cases test cases in $(ctest --test-dir build-win -N | sed -n 's/^Total Tests: //p') CTest tests, $(( $(date +%s) - start )) s"
exit "$status"
