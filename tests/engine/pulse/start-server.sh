#!/usr/bin/env bash
# Starts a private PulseAudio server with a null sink at 22050 Hz for the real-device test.
# Usage: start-server.sh DIR. Clients reach it with PULSE_SERVER=unix:DIR/run/native.
# Where PulseAudio can't start, writes the reason to DIR/unavailable and exits 0, so the test
# can skip with that message.
set -u
dir=$1
# A server this directory's last start left running (ctest --repeat starts a fixture again
# before it stops it) is stopped first, so it does not outlive its socket.
if [ -f "$dir/server.pid" ] &&
  tr '\0' ' ' <"/proc/$(cat "$dir/server.pid")/cmdline" 2>/dev/null |
  grep -q -F "socket=$dir/run/native"; then
  "$(dirname "$0")/stop-server.sh" "$dir"
fi
rm -rf "$dir"
mkdir -p "$dir/run" "$dir/home"
export PULSE_RUNTIME_PATH=$dir/run HOME=$dir/home
unset PULSE_SERVER

unavailable() {
  echo "$1" >"$dir/unavailable"
  echo "pulse fixture: $1"
  exit 0
}

command -v pulseaudio >/dev/null || unavailable "pulseaudio is not installed"
command -v pactl >/dev/null || unavailable "pactl is not installed"
command -v parecord >/dev/null || unavailable "parecord is not installed"

# norewinds: a headless server with rewinds renders seconds ahead in bursts and loses monitor
# audio. rate=22050: nothing is resampled between the engine and the capture.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix socket=$dir/run/native auth-anonymous=1" \
  --load="module-null-sink sink_name=qsink norewinds=1 rate=22050" \
  >"$dir/server.log" 2>&1 &
echo $! >"$dir/server.pid"

export PULSE_SERVER=unix:$dir/run/native
for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then
    pactl set-default-sink qsink || unavailable "pactl set-default-sink failed"
    echo "pulse fixture: server $(cat "$dir/server.pid") ready at $PULSE_SERVER"
    exit 0
  fi
  if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
    unavailable "pulseaudio exited at start: $(tail -n 3 "$dir/server.log" | tr '\n' ' ')"
  fi
  sleep 0.05
done
kill "$(cat "$dir/server.pid")" 2>/dev/null
unavailable "pulseaudio did not answer within 5 s"
