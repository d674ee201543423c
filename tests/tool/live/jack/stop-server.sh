#!/usr/bin/env bash
# Stops the JACK server start-server.sh started in DIR, by its pid, and removes what it leaves in
# /dev/shm (its semaphores and segments carry its name).
#
# A server that dies without stopping (killed, or crashed) keeps its entry in JACK's registry of
# running servers, which has room for 8 on the whole machine, until a server of the same name
# starts; so one is started and stopped cleanly in its place.
set -u
dir=$1
[ -f "$dir/server.pid" ] || exit 0
pid=$(cat "$dir/server.pid")
name=$(cat "$dir/name" 2>/dev/null || true)
# Running (not a zombie) and still the jackd we started, not a process that took its pid since.
running() {
  local state
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q jackd
}
stopped=no
if running; then
  kill "$pid"
  for _ in $(seq 100); do
    if ! running; then
      stopped=yes
      break
    fi
    sleep 0.05
  done
  [ $stopped = yes ] || kill -9 "$pid" 2>/dev/null
fi
rm -f "$dir/server.pid"
# JACK counts a zombie as a running server, so a new one of that name would not start: wait for
# its parent to reap it (an init that polls for orphans can take a second or more).
for _ in $(seq 400); do
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
  [ "$state" = Z ] || running || break
  sleep 0.05
done
[ -n "$name" ] || exit 0
if [ $stopped = no ]; then
  JACK_DEFAULT_SERVER=$name jackd --no-realtime -d dummy -r 48000 -p 256 </dev/null \
    >"$dir/reclaim.log" 2>&1 &
  reclaim=$!
  # jack_wait would take the dead server's entry for a live server: ask for its ports instead.
  for _ in $(seq 100); do
    JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1 && break
    sleep 0.05
  done
  kill "$reclaim" 2>/dev/null
  wait "$reclaim" 2>/dev/null
fi
rm -f /dev/shm/jack_sem.*_"$name"_* /dev/shm/jack_"$name"_*
exit 0
