#!/usr/bin/env bash
# The Wine test of an open given up on that the system completes later: a private PulseAudio
# server is stopped (SIGSTOP) before the host's server-comes-back part starts, and let go once
# the part's first StartMidi has given up and said so in a file.
# Usage: server-comes-back-test.sh PULSE_SCRIPTS WORK_DIR WINE_RUN HOST_SESSION_EXE
set -u
scripts=$1
work=$2
run=$3
host=$4
rm -rf "$work"
mkdir -p "$work"
"$scripts/start-server.sh" "$work/pulse" >/dev/null
if [ -f "$work/pulse/unavailable" ]; then
  echo "server-comes-back: the private PulseAudio server could not start: $(cat "$work/pulse/unavailable")"
  exit 1
fi
server=$(cat "$work/pulse/server.pid")
trap 'kill -CONT "$server" 2>/dev/null; "$scripts/stop-server.sh" "$work/pulse"' EXIT
export PULSE_SERVER=unix:$work/pulse/run/native PULSE_RUNTIME_PATH=$work/pulse/run
export HOME=$work/pulse/home PULSE_LATENCY_MSEC=100
# Wine's drive Z: is the root of the Unix tree.
export QUAVELOX_GAVE_UP_FILE=Z:$work/gave-up
kill -STOP "$server"
"$run" "$host" server-comes-back &
session=$!
for _ in $(seq 1200); do
  [ -f "$work/gave-up" ] && break
  kill -0 "$session" 2>/dev/null || break
  sleep 0.05
done
kill -CONT "$server"
wait "$session"
