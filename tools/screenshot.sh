#!/usr/bin/env bash
# Takes pictures of the main window, the About box and the Change IP Address
# template under a virtual X server, to look at the layout. The pictures are
# not part of the sources.
#   tools/screenshot.sh [OUT_DIR] [--values | --connect]
# OUT_DIR defaults to build/screenshots; --values fills the fields with
# typical texts. --connect starts the module simulator, lets the window
# connect to it as the program does and, once the panels are filled, grabs
# the window into connected.png (the fields left empty are listed).
# XRN_BUILD_DIR names the build directory (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/screenshots
values=()
connect=false
for argument in "$@"; do
  case "$argument" in
    --values) values=(--values) ;;
    --connect) connect=true ;;
    *) out=$argument ;;
  esac
done
build=${XRN_BUILD_DIR:-build}

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is missing: install the packages xvfb and xauth (tools/deps.sh lists them)." >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja >/dev/null
targets=(xrn-window-shot)
$connect && targets+=(xrn5816-sim)
cmake --build "$build" -j 2 --target "${targets[@]}"
mkdir -p "$out"

# A profile of its own, so the technician's stored port is neither read nor
# changed.
profile=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$profile"
}
trap cleanup EXIT

if $connect; then
  # The simulated module on a pseudo-terminal, reached through a link in the
  # temporary directory; the profile of the shot program (its name is the
  # program's) stores that link as the port.
  port_link="$profile/xrn5816-port"
  sim_out="$profile/sim.out"
  "$build/bin/xrn5816-sim" --link "$port_link" --exit-with-parent \
    --log "$profile/sim.log" > "$sim_out" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$sim_out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "The module simulator stopped at once." >&2; sim_pid=""; exit 1; }
    sleep 0.1
  done
  if [ ! -s "$sim_out" ]; then
    echo "The module simulator did not report its port." >&2
    exit 1
  fi
  mkdir -p "$profile/Quorvel"
  printf '[Xrn5816Util]\nComPort=%s\n' "$port_link" > "$profile/Quorvel/xrn-window-shot.conf"
  values=(--connect)
fi

XDG_CONFIG_HOME="$profile" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" \
  "$build/bin/xrn-window-shot" "$out" "${values[@]}"
