#!/usr/bin/env bash
# Runs every fuzz target for SECONDS: builds the libFuzzer programs (clang,
# address + undefined-behaviour sanitizers, coverage on the whole library)
# into build-fuzz/, replays each target's corpus (fuzz/corpus/<target>), then
# fuzzes the targets side by side for SECONDS each.
#
#   fuzz/run.sh SECONDS [TARGET...]      (targets: process image y4m)
#
# New inputs go to build-fuzz/fuzz-corpus/<target>/ (out of the tree), a
# crash to build-fuzz/fuzz-artifacts/<target>/ and the log to
# build-fuzz/fuzz-<target>.log. A crasher belongs in fuzz/corpus/<target>/
# as regress-<what> once mended. Exit status: non-zero if any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(process image y4m); fi
build=${TAVRO_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${TAVRO_JOBS:-8}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRO_SANITIZE=address,undefined -DTAVRO_FUZZ=ON -DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

run_target() {
  local t=$1 exe="$build/fuzz/fuzz_$1" corpus="fuzz/corpus/$1"
  local work="$build/fuzz-corpus/$t" artifacts="$build/fuzz-artifacts/$t/" log="$build/fuzz-$t.log"
  mkdir -p "$work" "$artifacts"
  local opts=(-timeout=20 -max_len=8192 -close_fd_mask=1 -print_final_stats=1 "-artifact_prefix=$artifacts")
  if [ -f "fuzz/$t.dict" ]; then opts+=("-dict=fuzz/$t.dict"); fi
  {
    echo "== replay of $corpus"
    "$exe" "${opts[@]}" -runs=0 "$corpus" &&
      echo "== fuzzing for $seconds s" &&
      "$exe" "${opts[@]}" -max_total_time="$seconds" "$work" "$corpus"
  } >"$log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  log="$build/fuzz-$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  cov=$(grep -oE '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  echo "fuzz $t: $result; ${execs:-?} executions in the fuzzing run; ${cov:-no coverage line}; log $log"
  if [ "$result" = FAILED ]; then tail -n 40 "$log" >&2; fi
done
exit $status
