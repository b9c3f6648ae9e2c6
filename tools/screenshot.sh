#!/usr/bin/env bash
# Takes pictures of the main window, the About box and the Change IP Address
# template under a virtual X server, to look at the layout. The pictures are
# not part of the sources.
#   tools/screenshot.sh [OUT_DIR] [--values]
# OUT_DIR defaults to build/screenshots; --values fills the fields with
# typical texts.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/screenshots
values=()
for argument in "$@"; do
  case "$argument" in
    --values) values=(--values) ;;
    *) out=$argument ;;
  esac
done
build=${XRN_BUILD_DIR:-build}

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is missing: install the packages xvfb and xauth (tools/deps.sh lists them)." >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j 2 --target xrn-window-shot
mkdir -p "$out"

# A profile of its own, so the technician's stored port is neither read nor
# changed.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
XDG_CONFIG_HOME="$profile" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" \
  "$build/bin/xrn-window-shot" "$out" "${values[@]}"
