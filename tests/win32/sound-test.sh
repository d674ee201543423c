#!/usr/bin/env bash
# The Wine sound test: the host's play part sounds a held A4, pauses and resumes through Wine's
# waveOut into the private PulseAudio server, while parecord captures the sink's monitor; then
# the host's analyse part checks the capture.
# Usage: sound-test.sh PULSE_DIR WORK_DIR WINE_RUN HOST_SESSION_EXE
set -u
pulse=$1
work=$2
run=$3
host=$4
if [ -f "$pulse/unavailable" ]; then
  echo "sound: the private PulseAudio server could not start: $(cat "$pulse/unavailable")"
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
# The server's own home: its clients keep their cookie there, not in the user's.
export PULSE_SERVER=unix:$pulse/run/native PULSE_RUNTIME_PATH=$pulse/run HOME=$pulse/home
# Wine asks for about 30 ms of buffering, which a busy machine does not keep up with.
export PULSE_LATENCY_MSEC=100

parecord -d qsink.monitor --rate=22050 --channels=2 --format=s16le --file-format=wav \
  capture.wav </dev/null >parecord.log 2>&1 &
recorder=$!
sleep 0.3
"$run" "$host" play
played=$?
sleep 0.3  # parecord drops what it still holds when stopped
kill -INT "$recorder"
wait "$recorder"
if [ $played != 0 ]; then
  echo "sound: the play part failed ($played)"
  exit 1
fi
"$run" "$host" analyse capture.wav
