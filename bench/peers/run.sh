#!/usr/bin/env bash
# The peer benchmark in one command: installs the peers (scripts/deps.sh
# --peers: Debian's libxnnpack-dev and libpthreadpool-dev, onnxruntime-node
# into tools/model/ort), builds bench_peers, exports the model as ONNX
# (tools/model/export_onnx.py) and runs our net, ONNX Runtime and XNNPACK
# interleaved on one pinned core, then prints each median, the ratios, the
# shares of the FMA peaks and the check that the three agree on the scores.
#
#   bench/peers/run.sh [--core N] [--repetitions N] [--build DIR] [BENCHMARK FLAGS...]
#
# Defaults: core 14, 15 repetitions, ./build. Other flags go to the program
# (e.g. --benchmark_filter=BM_Net). Exit status 1 when a peer disagrees with
# our scores by more than 1e-4.
set -euo pipefail
cd "$(dirname "$0")/../.."
core=14
repetitions=15
build=build
while (($#)); do
  case "$1" in
    --core) core=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) break ;;
  esac
done

scripts/deps.sh --peers
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null  # picks up XNNPACK if it was just installed
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_peers -j "${TAVRO_JOBS:-$(nproc)}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavro-peers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 tools/model/export_onnx.py "$scratch/model.onnx" >/dev/null

echo "bench_peers on core $core, $repetitions interleaved repetitions ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
taskset -c "$core" "$build/bench/peers/bench_peers" \
  --peers_model="$scratch/model.onnx" --peers_ort_modules="$PWD/tools/model/ort/node_modules" \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_color=false "$@"
