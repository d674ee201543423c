#!/usr/bin/env bash
# Starts a private JACK server (jackd2, dummy backend: no sound hardware) for the live tests.
# Usage: start-server.sh DIR NAME RATE. Clients reach it with JACK_DEFAULT_SERVER=NAME. Its pid is
# in DIR/server.pid for stop-server.sh; a server of the same name left by an earlier run is
# stopped first.
set -u
dir=$1 name=$2 rate=$3
here=$(dirname "$0")
"$here/stop-server.sh" "$dir"
rm -rf "$dir"
mkdir -p "$dir"
echo "$name" >"$dir/name"
command -v jackd >/dev/null || { echo "jack fixture: jackd is not installed (scripts/setup)"; exit 1; }
command -v jack_wait >/dev/null || { echo "jack fixture: jack_wait is missing: jackd2 is needed"; exit 1; }

# Realtime where the machine allows it: a server and clients without it miss cycles once every
# core is busy. Period 256 without realtime still keeps up on a moderately loaded machine.
for mode in --realtime --no-realtime; do
  JACK_DEFAULT_SERVER=$name jackd $mode -d dummy -r "$rate" -p 256 </dev/null \
    >"$dir/server.log" 2>&1 &
  echo $! >"$dir/server.pid"
  if JACK_DEFAULT_SERVER=$name jack_wait -w -t 5 >/dev/null 2>&1 &&
    ! grep -qi 'cannot use real-time' "$dir/server.log"; then
    echo "jack fixture: server $name ($(cat "$dir/server.pid")) at $rate Hz, $mode"
    exit 0
  fi
  "$here/stop-server.sh" "$dir"
  echo "$name" >"$dir/name"
done
echo "jack fixture: jackd did not start: $(tail -n 5 "$dir/server.log" | tr '\n' ' ')"
"$here/stop-server.sh" "$dir"
exit 1
