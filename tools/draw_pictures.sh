#!/usr/bin/env bash
# Draws the program's icons and pictures into app/resources/ (committed with
# the sources; run again after changing tools/draw_pictures.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${XRN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j 2 --target xrn-draw-pictures
QT_QPA_PLATFORM=offscreen "$build/bin/xrn-draw-pictures" app/resources
echo "Pictures written to app/resources/"
