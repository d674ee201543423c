#!/usr/bin/env bash
# Starts a private JACK server (jackd2, dummy backend: no sound hardware) for the live tests.
# Usage: start-server.sh DIR NAME RATE. Clients reach it with JACK_DEFAULT_SERVER=NAME. Its pid is
# in DIR/server.pid for stop-server.sh; a server left in DIR by an earlier run is stopped first.
#
# The whole start holds the machine-wide JACK start lock (common.sh), until the server answers a
# client or has failed. A start that fails before that is tried again, up to 4 tries in all, with
# what the failed server left in /dev/shm removed in between and JACK's registry moved aside if
# it is cut short (registry.py); each failure is printed: a jackd that exits at start with its
# exit status and its log, one that never answers as that.
set -u
dir=$1 name=$2 rate=$3
here=$(dirname "$0")
. "$here/common.sh"
command -v jackd >/dev/null || { echo "jack fixture: jackd is not installed (scripts/setup)"; exit 1; }
command -v jack_wait >/dev/null || { echo "jack fixture: jack_wait is missing: jackd2 is needed"; exit 1; }
command -v flock >/dev/null || { echo "jack fixture: flock is missing (util-linux)"; exit 1; }

jack_take_lock || exit 1
"$here/stop-server.sh" "$dir"
rm -rf "$dir"
mkdir -p "$dir"
echo "$name" >"$dir/name"

# A server of this name that no pid file knows any more (a run killed with its build tree, say):
# the name is this checkout's own, so it is stopped by the pid its registry slot gives, once that
# pid is seen to be a jackd started under this name.
orphan=$("$here/registry.py" pid "$name" 2>/dev/null)
if [ -n "$orphan" ] && jack_running "$orphan" &&
  tr '\0' '\n' <"/proc/$orphan/environ" 2>/dev/null | grep -qx "JACK_DEFAULT_SERVER=$name"; then
  echo "jack fixture: stopping an earlier server $name ($orphan) that no pid file named"
  jack_stop_pid "$orphan"
fi

# Realtime where the machine allows it: a server and clients without it miss cycles once every
# core is busy. Period 256 without realtime still keeps up on a moderately loaded machine.
mode=--realtime
tries=4
for try in $(seq $tries); do
  jack_repair_registry
  jack_remove_leftovers "$name"
  jack_launch "$name" "$rate" "$mode" "$dir/server.log"
  result=$?
  echo "$jack_pid" >"$dir/server.pid"
  if [ $result = 0 ] && [ $mode = --realtime ] && grep -qi 'cannot use real-time' "$dir/server.log"; then
    jack_stop_pid "$jack_pid"
    mode=--no-realtime
    continue
  fi
  if [ $result = 0 ]; then
    again=""
    [ "$try" -gt 1 ] && again=", at try $try"
    echo "jack fixture: server $name ($jack_pid) at $rate Hz, $mode$again"
    exit 0
  fi
  if [ $result = 1 ]; then
    echo "jack fixture: try $try: jackd exited at start ($jack_exit): $(jack_log_tail "$dir/server.log")"
  else
    echo "jack fixture: try $try: jackd ($jack_pid) ran but did not answer a client in 20 s: $(jack_log_tail "$dir/server.log")"
  fi
  if grep -q 'server already active' "$dir/server.log"; then
    holder=$("$here/registry.py" pid "$name" 2>/dev/null)
    echo "jack fixture: JACK's registry gives $name to pid ${holder:-?}: $(tr '\0' ' ' <"/proc/$holder/cmdline" 2>/dev/null)"
  fi
  cp "$dir/server.log" "$dir/server-try$try.log"
  jack_stop_pid "$jack_pid"
  # Killed servers of ours with names of their own (a test's private server) hold the slots
  # until reclaimed; those of anyone else are only named, in the failure below.
  if grep -q 'Too many servers already active' "$dir/server.log"; then
    for dead in $("$here/registry.py" dead quavelox- 2>/dev/null); do
      jack_reclaim "$dead" "$dir/reclaim.log" && echo "jack fixture: freed the slot of $dead, which no longer ran"
    done
  fi
done
echo "jack fixture: jackd did not start in $tries tries (logs: $dir/server-try*.log)"
jack_describe_shm
rm -f "$dir/server.pid"
jack_reclaim "$name" "$dir/reclaim.log" || echo "jack fixture: $name keeps a registry slot: $jack_held"
exit 1
