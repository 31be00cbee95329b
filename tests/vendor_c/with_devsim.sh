#!/bin/sh
# Runs a program against a fresh device simulator with one device: starts
# devsim, points the hidapi stand-in at it, runs the program in a working
# directory of its own (with a module configuration that disables the log),
# and stops the simulator afterwards. Usage: with_devsim.sh DEVSIM PROGRAM [ARGS...]
set -eu
devsim=$1
shift

state=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$state"
}
trap cleanup EXIT

mkdir "$state/sim" "$state/work"
printf '{"stateDir": "%s", "devices": [{"serial": "1F00000000C1"}]}\n' "$state/sim" >"$state/devsim.json"
printf '{"logging": {"enabled": false}}\n' >"$state/work/vexorconfig.json"

# devsim prints one line, READY and its sockets as JSON, once it serves.
mkfifo "$state/ready"
"$devsim" --config "$state/devsim.json" >"$state/ready" &
pid=$!
read -r ready <"$state/ready" || { echo "with_devsim: the simulator did not start" >&2; exit 1; }
case $ready in
  "READY "*) ;;
  *) echo "with_devsim: unexpected first line: $ready" >&2; exit 1 ;;
esac
DEVSIM_SOCKET=$(printf '%s\n' "$ready" | sed -n 's/.*"hidSocket":"\([^"]*\)".*/\1/p')
export DEVSIM_SOCKET

cd "$state/work"
status=0
"$@" || status=$?
exit $status
