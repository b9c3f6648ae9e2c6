#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each of them.
#   tools/fuzz.sh [SECONDS] [HARNESS...]
# SECONDS is the time per harness (default 20). Without harness names every
# harness of fuzz/ runs. Corpora grow in build-fuzz/corpus/<harness>/, seeded
# from fuzz/corpus/<harness>/; findings land in build-fuzz/findings/.
# For a long run: tools/fuzz.sh 3600 transact_fuzzer
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXRN_BUILD_FUZZERS=ON -DXRN_BUILD_GUI=OFF -DXRN_BUILD_BENCHMARKS=OFF >/dev/null
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in fuzz/*_fuzzer.cpp; do
    [ -e "$f" ] && harnesses+=("$(basename "$f" .cpp)")
  done
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "No fuzz harnesses."
  exit 0
fi
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" --target "${harnesses[@]}"

mkdir -p build-fuzz/findings
status=0
for h in "${harnesses[@]}"; do
  corpus=build-fuzz/corpus/$h
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/${h%_fuzzer}" ] && seeds+=("fuzz/corpus/${h%_fuzzer}")
  echo "== $h: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "build-fuzz/bin/$h" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix=build-fuzz/findings/"$h"- "$corpus" "${seeds[@]}" 2>build-fuzz/"$h".log; then
    echo "$h found a fault; see build-fuzz/$h.log and build-fuzz/findings/" >&2
    tail -n 40 build-fuzz/"$h".log >&2
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' build-fuzz/"$h".log | sed "s/^/  /"
done
exit $status
