#!/usr/bin/env bash
# Checks the Debian package a technician installs. One step per run, chosen
# by the first argument; "build" makes the package and unpacks it into a
# scratch root, the other steps check that root:
#   build     cpack into SCRATCH/out, the package's name, version,
#             architecture and library dependencies, dpkg -x into
#             SCRATCH/root, every file it must hold and nothing else, the
#             programs stripped and without RPATH, the icon sizes
#   desktop   the desktop entry and the metainfo validate and agree; the
#             manual pages carry the version and render without warnings;
#             those of the command-line programs describe every option and
#             command their --help lists
#   lintian   lintian finds no error in the package
#   programs  the unpacked xrn5816ctl answers --version with the version and
#             reads the unpacked simulator
#   window    the unpacked window takes the remembered port and confirms the
#             module on the unpacked simulator
#
# Usage: test_package.sh STEP BUILD_DIR SCRATCH_DIR VERSION
set -uo pipefail

step=$1
build=$2
work=$3
version=$4
root=$work/root
app_id=com.quorvel.Xrn5816Util
icon_sizes=(16 24 32 48 64 128 256)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*" >&2
  exit 1
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$step: all checks passed"
  exit 0
}

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
}
trap cleanup EXIT

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is not installed (tools/deps.sh installs it)"
  done
}

# Each step has its own home and configuration, so nothing touches the real
# one and steps running side by side do not meet.
private=$work/$step
rm -rf "$private"
mkdir -p "$private/home" "$private/config"
export HOME=$private/home XDG_CONFIG_HOME=$private/config

# Starts the unpacked simulator with the port link $private/port and the
# log $private/sim.log.
start_simulator() {
  "$root/usr/bin/xrn5816-sim" --link "$private/port" --log "$private/sim.log" --exit-with-parent \
    >"$private/sim.out" 2>"$private/sim.err" &
  pids+=($!)
  if ! wait_for 30 test -L "$private/port"; then
    cat "$private/sim.err" >&2
    die "the unpacked xrn5816-sim made no port"
  fi
}

step_build() {
  need cpack dpkg-deb dpkg-shlibdeps file readelf
  rm -rf "$work/out" "$root"
  mkdir -p "$work/out" "$root"
  if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$private/cpack.log" 2>&1; then
    cat "$private/cpack.log" >&2
    die "cpack failed"
  fi
  local arch deb
  arch=$(dpkg --print-architecture)
  deb=$work/out/xrn5816util_${version}_${arch}.deb
  [ -f "$deb" ] || {
    ls -l "$work/out" >&2
    die "no package $(basename "$deb")"
  }

  local package_version package_arch
  [ "$(dpkg-deb -f "$deb" Package)" = xrn5816util ] || fail "Package is '$(dpkg-deb -f "$deb" Package)'"
  package_version=$(dpkg-deb -f "$deb" Version)
  [ "$package_version" = "$version" ] || fail "Version is '$package_version', not $version"
  package_arch=$(dpkg-deb -f "$deb" Architecture)
  [ "$package_arch" = "$arch" ] || fail "Architecture is '$package_arch', not $arch"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
  # dpkg-shlibdeps finds these from the programs' libraries.
  local depends names lib
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
  for lib in libc6 libstdc++6 libqt6core6 libqt6serialport6 libqt6gui6 libqt6widgets6; do
    grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
  done

  dpkg -x "$deb" "$root" || die "dpkg -x failed"
  local expected=(
    usr/bin/Xrn5816Util
    usr/bin/xrn5816ctl
    usr/bin/xrn5816-sim
    usr/lib/xrn5816ctl/modules/xrn5816ctl-exporter.so
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
    usr/share/man/man1/xrn5816ctl.1.gz
    usr/share/man/man1/xrn5816-sim.1.gz
    usr/share/man/man1/Xrn5816Util.1.gz
    usr/share/bash-completion/completions/xrn5816ctl
    usr/share/doc/xrn5816util/copyright
    usr/share/doc/xrn5816util/changelog.gz
    lib/systemd/system/xrn5816-exporter@.service
  )
  local size path
  for size in "${icon_sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
  done
  for path in "${expected[@]}"; do
    [ -f "$root/$path" ] || fail "the package lacks /$path"
  done
  # Only those: nothing of the build tree, nothing outside /usr but the
  # exporter's unit template, and no unit enabled (no link under /etc).
  local unexpected
  unexpected=$(comm -13 <(printf '%s\n' "${expected[@]}" | sort) \
    <(cd "$root" && find . ! -type d | sed 's|^\./||' | sort))
  [ -z "$unexpected" ] || fail "the package holds unexpected files: $unexpected"

  local program description
  for program in Xrn5816Util xrn5816ctl xrn5816-sim; do
    path=$root/usr/bin/$program
    [ -f "$path" ] || continue
    [ -x "$path" ] || fail "/usr/bin/$program is not executable"
    description=$(file -b "$path")
    grep -q '^ELF 64-bit LSB' <<<"$description" || fail "/usr/bin/$program is no program: $description"
    grep -q ', stripped' <<<"$description" || fail "/usr/bin/$program is not stripped"
    # An RPATH into the build tree would load libraries from there.
    if readelf -d "$path" | grep -Eq 'R(UN)?PATH'; then
      fail "/usr/bin/$program carries $(readelf -d "$path" | grep -E 'R(UN)?PATH')"
    fi
  done

  # The exporter's module, loaded by xrn5816ctl from beside itself.
  path=$root/usr/lib/xrn5816ctl/modules/xrn5816ctl-exporter.so
  if [ -f "$path" ]; then
    description=$(file -b "$path")
    grep -q '^ELF 64-bit LSB shared object' <<<"$description" || fail "the exporter's module is $description"
    grep -q ', stripped' <<<"$description" || fail "the exporter's module is not stripped"
    if readelf -d "$path" | grep -Eq 'R(UN)?PATH'; then
      fail "the exporter's module carries $(readelf -d "$path" | grep -E 'R(UN)?PATH')"
    fi
  fi

  local icon
  for size in "${icon_sizes[@]}"; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$icon" ] || continue
    grep -q "^PNG image data, $size x $size," <<<"$(file -b "$icon")" ||
      fail "icon ${size}x${size} is $(file -b "$icon")"
  done
}

step_desktop() {
  need desktop-file-validate appstreamcli
  local desktop=$root/usr/share/applications/$app_id.desktop
  local metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
  local out
  [ -f "$desktop" ] || die "no /usr/share/applications/$app_id.desktop"
  [ -f "$metainfo" ] || die "no /usr/share/metainfo/$app_id.metainfo.xml"

  out=$(desktop-file-validate "$desktop" 2>&1)
  [ $? -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate: $out"
  grep -qx 'Name=XRN-5816 Control Utility' "$desktop" || fail "the desktop entry's Name is not XRN-5816 Control Utility"
  grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's Icon is not $app_id"
  grep -Eq '^Comment=.+' "$desktop" || fail "the desktop entry has no Comment"
  grep -Eq '^Categories=.+;$' "$desktop" || fail "the desktop entry has no Categories"
  local exec_program
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$root/usr/bin/$exec_program" ] || fail "the desktop entry runs '$exec_program', which the package lacks"

  out=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  # The tree as installed: the launchable desktop entry is where it says.
  out=$(appstreamcli validate-tree --no-net --strict "$root" 2>&1) || fail "appstreamcli validate-tree: $out"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id is not $app_id"
  grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
  grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
  grep -qF "<name>XRN-5816 Control Utility</name>" "$metainfo" || fail "the metainfo's name is not XRN-5816 Control Utility"

  local program page help option
  for program in Xrn5816Util xrn5816ctl xrn5816-sim; do
    page=$private/$program.1
    gzip -dc "$root/usr/share/man/man1/$program.1.gz" >"$page" || {
      fail "$program.1.gz does not decompress"
      continue
    }
    head -n 1 "$page" | grep -qF ".TH ${program^^} 1 \"" || fail "$program.1 has no .TH header"
    head -n 1 "$page" | grep -qF "\"Xrn5816Util $version\"" || fail "$program.1 does not name version $version"
    if command -v groff >/dev/null; then
      out=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
      [ -z "$out" ] || fail "$program.1 renders with warnings: $out"
    else
      echo "note: groff is not installed; $program.1 not rendered"
    fi
    # The window takes no options of its own and has no --help.
    [ "$program" = Xrn5816Util ] && continue
    # Every long option of the program's help is in its page, as \-\-name.
    help=$("$root/usr/bin/$program" --help 2>&1) || fail "$program --help failed"
    for option in $(grep -oE '(^|[][ ,])--[a-z][a-z0-9-]*' <<<"$help" | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
      grep -qF -- "${option//-/\\-}" "$page" || fail "$program.1 does not describe $option"
    done
    # Every command of the help's list has its own entry (.B name or
    # .BI "name ...").
    for command in $(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' <<<"$help"); do
      grep -Eq "^\.BI? \"?${command//-/\\\\-}( |\"|$)" "$page" || fail "$program.1 does not describe the command $command"
    done
  done
}

step_lintian() {
  need lintian
  local deb out
  deb=$work/out/xrn5816util_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || die "no package $(basename "$deb")"
  # Everything it says is shown; only errors fail.
  out=$(lintian --fail-on error "$deb" 2>&1)
  local status=$?
  [ -z "$out" ] || echo "$out"
  [ "$status" -eq 0 ] || fail "lintian reports errors: $(grep '^E:' <<<"$out")"
}

step_programs() {
  local ctl=$root/usr/bin/xrn5816ctl out
  [ -x "$ctl" ] || die "no /usr/bin/xrn5816ctl"
  if out=$("$ctl" --version 2>&1); then
    grep -qF "$version" <<<"$out" || fail "xrn5816ctl --version prints '$out', without $version"
  else
    fail "xrn5816ctl --version failed: $out"
  fi

  start_simulator
  out=$("$ctl" -p "$private/port" get 1 5 2>&1)
  [ "$out" = 5816 ] || fail "xrn5816ctl -p PORT get 1 5 printed '$out', not 5816"

  # The exporter finds its module in the package and serves.
  local log=$private/exporter.log pid tries
  "$ctl" -p "$private/port" exporter --listen 127.0.0.1:0 2>"$log" &
  pid=$!
  for tries in $(seq 100); do
    grep -q 'serving http://' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'serving http://' "$log" || fail "xrn5816ctl exporter did not serve: $(cat "$log")"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

step_window() {
  [ -x "$root/usr/bin/Xrn5816Util" ] || die "no /usr/bin/Xrn5816Util"
  start_simulator
  mkdir -p "$XDG_CONFIG_HOME/Quorvel"
  printf '[Xrn5816Util]\nComPort=%s\n' "$private/port" >"$XDG_CONFIG_HOME/Quorvel/Xrn5816Util.conf"

  # The time limit ends the window even if this script is killed first.
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} timeout 120 "$root/usr/bin/Xrn5816Util" \
    >"$private/window.out" 2>&1 &
  local window=$!
  pids+=("$window")
  # Confirmed: the read of the operational mode (category 2 setting 1),
  # which follows the type, was answered.
  confirmed() {
    grep -Eq '^[0-9.]+ REP .*<STX>400201R' "$private/sim.log"
  }
  if ! wait_for 60 confirmed; then
    kill -0 "$window" 2>/dev/null || {
      echo "the window ended:" >&2
      cat "$private/window.out" >&2
    }
    echo "the simulator's log:" >&2
    tail -n 20 "$private/sim.log" >&2
    fail "the unpacked window did not confirm the module on the remembered port"
  fi
  kill -0 "$window" 2>/dev/null || fail "the window ended: $(cat "$private/window.out")"
}

case $step in
build) step_build ;;
desktop) step_desktop ;;
lintian) step_lintian ;;
programs) step_programs ;;
window) step_window ;;
*) die "unknown step $step" ;;
esac
finish
