#!/usr/bin/env bash
# Installs what is missing, builds, and starts the utility with the simulated
# module attached.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
xrn_install_deps

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

if [ ! -x build/bin/Xrn5816Util ]; then
  echo "The window is not built yet; nothing to start."
  exit 0
fi
