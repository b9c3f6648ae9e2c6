#!/usr/bin/env bash
# The bash completion of xrn5816ctl, sourced into this bash and asked as bash
# asks it on Tab: COMP_WORDS and COMP_CWORD set, the function called, the
# answer read from COMPREPLY. Its commands and options are checked against
# the tool's own --help, so the two cannot drift apart.
#
# Usage: test_completion.sh XRN5816CTL COMPLETION_SCRIPT
set -uo pipefail

ctl=$1
script=$2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$script" || {
  echo "FAIL: $script does not source" >&2
  exit 1
}
complete -p xrn5816ctl >/dev/null 2>&1 || fail "the script registers no completion for xrn5816ctl"

# The answer to Tab after the words given, the last being the word under the
# cursor (empty for a Tab after a space), sorted, one per line. The tool is
# called by its full path, as when it is typed so.
complete_words() {
  COMP_WORDS=("$ctl" "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _xrn5816ctl xrn5816ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# expect "WORDS" EXPECTED [CURRENT]: Tab after WORDS (separated by spaces)
# and the word CURRENT (the last of WORDS when not given) gives exactly
# EXPECTED (separated by spaces, in any order).
expect() {
  local words=$1 expected=$2 got want
  # shellcheck disable=SC2086
  if [ $# -ge 3 ]; then
    got=$(complete_words $words "$3")
  else
    got=$(complete_words $words)
  fi
  want=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort)
  [ "$got" = "$want" ] || fail "xrn5816ctl $words${3+ '$3'}<Tab> gave [$(echo $got)], not [$expected]"
}

help=$("$ctl" --help) || fail "xrn5816ctl --help failed"
commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' <<<"$help" | sort)
[ -n "$commands" ] || fail "no commands found in --help"
# The options of the list and those of the commands' synopses ([-i INDEX]),
# and --index, the long spelling of -i, which --help does not show.
options=$( (grep -oE '(^|[][ ,(])--?[a-z][a-z-]*' <<<"$help" | grep -oE -- '--?[a-z][a-z-]*'
  echo --index) | sort -u)
[ -n "$options" ] || fail "no options found in --help"

# The commands: those of --help, no more, no fewer.
got=$(complete_words "")
[ "$got" = "$commands" ] || fail "xrn5816ctl <Tab> gave [$(echo $got)], --help lists [$(echo $commands)]"
# Every option of --help before a command.
got=$(complete_words "-")
missing=$(comm -13 <(echo "$got") <(echo "$options"))
[ -z "$missing" ] || fail "xrn5816ctl -<Tab> lacks $(echo $missing)"
extra=$(comm -23 <(echo "$got") <(echo "$options"))
[ -z "$extra" ] || fail "xrn5816ctl -<Tab> offers $(echo $extra), which --help does not list"

# A file and a firmware image in a folder of their own, and a fake port link.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir images
touch site-a.ini site-b.ini notes.txt images/v2_4.xrn v2_4.xrn V2_5.XRN

expect "con" config
expect "config" "save diff apply" ""
expect "-p /dev/ttyUSB0 --json config d" diff
expect "config save" "site-a.ini site-b.ini notes.txt images v2_4.xrn V2_5.XRN" ""
expect "config diff site" "site-a.ini site-b.ini"
expect "config diff site-a.ini" "" ""
expect "--js" --json
expect "config --dr" --dry-run
expect "watch --in" --interval
expect "exporter --l" --listen
expect "get 1 3 --ind" --index
expect "get 1 3 -i" "0 1 2 3" ""
expect "reset-counter" "5 6 14" ""
expect "upgrade" "images v2_4.xrn V2_5.XRN" ""
expect "upgrade images/" images/v2_4.xrn
# Options and their values, in either spelling, do not count as the command;
# a value that is a number has nothing to complete.
expect "-p site-a.ini --retries 2 --port = x co" config
expect "--retries" "" ""
# After '--' a word that starts with '-' is no option.
expect "config -- --dr" ""

# Ports: the tool's own list as /dev paths, and files.
listed=$("$ctl" ports 2>/dev/null | sed '/^$/d; /^\//!s|^|/dev/|' | sort)
got=$(complete_words -p /dev/tty)
for port in $listed; do
  [[ $port == /dev/tty* ]] || continue
  grep -qxF "$port" <<<"$got" || fail "xrn5816ctl -p /dev/tty<Tab> lacks $port, which 'xrn5816ctl ports' lists"
done
ln -s /dev/null port-link
expect "-p port-" port-link
expect "--port = port-" port-link
got=$(complete_words --port =)
for name in port-link site-a.ini $listed; do
  grep -qxF "$name" <<<"$got" || fail "xrn5816ctl --port=<Tab> lacks $name"
done
expect "scan port-link port-" port-link

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "completion: all checks passed"
