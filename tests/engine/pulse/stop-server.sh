#!/usr/bin/env bash
# Stops the private PulseAudio server that start-server.sh started in DIR.
set -u
dir=$1
[ -f "$dir/server.pid" ] || exit 0
pid=$(cat "$dir/server.pid")
kill "$pid" 2>/dev/null || exit 0
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.05
done
kill -9 "$pid" 2>/dev/null
exit 0
