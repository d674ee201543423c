#!/usr/bin/env bash
# The Wine test with a sound server that never answers (silent-server.py): the host's
# stalled-server part, and the whole host run ends soon after, while the DLL's first open is
# still waiting on the server (the sound system's own wait is 30 s).
# Usage: stalled-server-test.sh SCRIPT_DIR WORK_DIR WINE_RUN HOST_SESSION_EXE
set -u
scripts=$1
work=$2
run=$3
host=$4
rm -rf "$work"
mkdir -p "$work/home"
/usr/bin/python3 "$scripts/silent-server.py" "$work/native" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT
for _ in $(seq 100); do
  [ -S "$work/native" ] && break
  sleep 0.05
done
if [ ! -S "$work/native" ]; then
  echo "stalled-server: the silent server did not start"
  exit 1
fi
export PULSE_SERVER=unix:$work/native HOME=$work/home
unset PULSE_RUNTIME_PATH
began=$(date +%s%N)
"$run" "$host" stalled-server
rc=$?
ms=$(( ($(date +%s%N) - began) / 1000000 ))
echo "stalled-server: the host ran for $ms ms"
[ $rc = 0 ] || exit 1
if [ $ms -ge 25000 ]; then
  echo "stalled-server: FAILED: the host did not end until its open stopped waiting"
  exit 1
fi
