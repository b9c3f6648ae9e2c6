#!/usr/bin/env bash
# Installs what is missing, builds, and starts the utility with the simulated
# module attached.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
xrn_install_deps

# The build type is chosen when build/ is first configured only: giving it
# again on every start would rebuild an existing build/ made another way.
# Only the window and the simulator are built here; ./test.sh builds the
# rest.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja >/dev/null
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=()
known_targets=$(cmake --build build --target help)
for target in Xrn5816Util xrn5816-sim; do
  # A part that cannot be built here (no Qt, say) is left out.
  if grep -q "^$target:" <<<"$known_targets"; then
    targets+=("$target")
  fi
done
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
fi

if [ ! -x build/bin/Xrn5816Util ]; then
  echo "The window is not built yet; nothing to start."
  exit 0
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the window on: DISPLAY and WAYLAND_DISPLAY are both empty." >&2
  echo "Run this from a desktop session, or under a virtual X server: xvfb-run -a ./run.sh" >&2
  exit 1
fi

# The simulated module answers on a pseudo-terminal; the window gets a
# profile of its own below build/, with the simulator's port stored in it,
# so the technician's own profile is left as it is.
run_dir="$PWD/build/run"
port_link="$run_dir/xrn5816-port"
config_dir="$run_dir/config"
mkdir -p "$run_dir" "$config_dir/Quorvel"
printf '[Xrn5816Util]\nComPort=%s\n' "$port_link" > "$config_dir/Quorvel/Xrn5816Util.conf"

sim_pid=""
stop_simulator() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -x build/bin/xrn5816-sim ]; then
  sim_out="$run_dir/sim.out"
  : > "$sim_out"
  # Its log shows every request and reply: build/run/sim.log.
  build/bin/xrn5816-sim --link "$port_link" --exit-with-parent \
    --log "$run_dir/sim.log" > "$sim_out" &
  sim_pid=$!
  # The simulator prints its pseudo-terminal's path once the port is ready.
  for _ in $(seq 100); do
    [ -s "$sim_out" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "The module simulator stopped at once; see its messages above." >&2
      sim_pid=""
      exit 1
    fi
    sleep 0.1
  done
  if [ ! -s "$sim_out" ]; then
    echo "The module simulator did not report its port." >&2
    exit 1
  fi
  echo "Simulated XRN-5816 on $(head -n 1 "$sim_out"), linked as $port_link"
else
  echo "The module simulator is not built; the window starts without a module."
fi

XDG_CONFIG_HOME="$config_dir" build/bin/Xrn5816Util
