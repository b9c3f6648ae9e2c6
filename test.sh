#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest:
# first the full build, then the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer) of the programs, the window included, with
# their tests (offscreen); only the benchmarks are left out of it.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
xrn_install_deps

jobs=$(nproc 2>/dev/null || echo 2)
# Most tests spend their time waiting on a serial line or a time-out, so
# twice as many run at once as there are cores.
test_jobs=$((jobs * 2))
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$test_jobs" --timeout 600

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXRN_SANITIZE=ON -DXRN_BUILD_GUI=ON -DXRN_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
# The exporter's load check (label load) measures the resident set, which the
# sanitizer's quarantine makes grow by design; it runs in the build above.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$test_jobs" --timeout 900 -LE load

# A short run of every fuzz harness (about 15 s each); a finding fails the run.
if command -v clang++ >/dev/null 2>&1; then
  tools/fuzz.sh 15
fi
