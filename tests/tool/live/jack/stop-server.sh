#!/usr/bin/env bash
# Stops the JACK server start-server.sh started in DIR, by its pid, and removes what it leaves in
# /dev/shm (its semaphores and request socket carry its name).
#
# A server that dies without stopping cleanly (killed, or crashed on its way out) keeps its slot
# in JACK's registry of running servers, which has room for 8 on the whole machine, until a
# server of the same name starts; so when the slot outlives the server, one is started and
# stopped cleanly in its place. The stop holds the machine-wide start lock (common.sh): it may
# start a jackd, and a server on its way out removes JACK's metadata database in /dev/shm, which
# a starting one opens.
set -u
dir=$1
here=$(dirname "$0")
[ -f "$dir/server.pid" ] || exit 0
. "$here/common.sh"
jack_take_lock || exit 1
pid=$(cat "$dir/server.pid")
name=$(cat "$dir/name" 2>/dev/null || true)
jack_stop_pid "$pid" || echo "jack fixture: jackd $pid was not reaped within 20 s"
rm -f "$dir/server.pid"
[ -n "$name" ] || exit 0
if ! jack_reclaim "$name" "$dir/reclaim.log"; then
  echo "jack fixture: JACK's registry still holds a slot for $name: $jack_held"
fi
jack_remove_leftovers "$name"
exit 0
