#!/usr/bin/env bash
# Builds the benchmarks and runs them all: xrn-bench against the simulator
# (the program against the serial line's limit) with the micro-benchmarks
# folded into its table. Takes several minutes: a 1 MiB upload alone needs
# about 107 s of line time per run.
#
#   tools/bench.sh [BUILD-DIR] [xrn-bench options]   (default build-bench)
#   tools/bench.sh build-bench --runs 3 --upload-runs 1
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXRN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 2 --target xrn-bench xrn-microbench
QT_QPA_PLATFORM=offscreen "$build/bin/xrn-bench" --micro "$build/bin/xrn-microbench" "$@"
