#!/usr/bin/env bash
# Key press to sound at 48,000 Hz: `quavelox live` against FluidSynth in the same run, on a private
# jackd (dummy backend, realtime where allowed) at each period, through build/bin/live_latency (a
# sender and a recorder on the server's frame clock, 40 notes, note-on to -60 dBFS). Then each
# synthesizer's idle CPU (utime + stime over IDLE seconds, no notes) and the server's xruns idle
# and beside four busy loops.
#
# Usage: bench/live-latency.sh [PERIOD...]     (default: 64 256)
# Environment: BUILD (default build), SOUNDFONT (default /usr/share/sounds/sf2/TimGM6mb.sf2, the
# font the default bank is imported from), IDLE (seconds, default 20), NOTES (default 40).
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
font=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
idle=${IDLE:-20}
notes=${NOTES:-40}
periods=${*:-64 256}
meter=$build/bin/live_latency
quavelox=$build/bin/quavelox
for f in "$meter" "$quavelox" "$font"; do
  [ -e "$f" ] || { echo "live-latency: $f is missing (build first)"; exit 1; }
done
command -v fluidsynth >/dev/null || { echo "live-latency: fluidsynth is not installed"; exit 1; }
# The test fixtures' helpers: the start lock, and freeing what a server leaves behind.
. "$here/../tests/tool/live/jack/common.sh"
work=$(mktemp -d)
export JACK_DEFAULT_SERVER=quavelox-latency-$$
export XDG_CONFIG_HOME=$work
server=""
synth=""
busy=""
cleanup() {
  for p in $busy $synth; do kill "$p" 2>/dev/null; done
  [ -n "$synth" ] && wait "$synth" 2>/dev/null
  [ -n "$server" ] && stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# CPU seconds (utime + stime) of `pid` so far.
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }

start_server() {
  jackd --realtime -d dummy -r 48000 -p "$1" >"$work/jackd.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    [ "$(timeout 2 jack_wait -c 2>/dev/null)" = running ] && return 0
    sleep 0.1
  done
  echo "live-latency: jackd did not start: $(tail -3 "$work/jackd.log")"
  exit 1
}

stop() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# Waits until the server has let go of every client but its own: a jackd stopped while it still
# counts a killed client as there keeps its slot in JACK's registry of 8 for the whole machine.
clients_gone() {
  for _ in $(seq 100); do
    [ -z "$(jack_lsp 2>/dev/null | grep -v '^system:')" ] && return 0
    sleep 0.05
  done
}

# Stops the server, then frees the registry slot and the /dev/shm entries it may still hold.
stop_server() {
  clients_gone
  stop "$server"
  (jack_take_lock && jack_reclaim "$JACK_DEFAULT_SERVER" "$work/reclaim.log") ||
    echo "live-latency: $jack_held"
  jack_remove_leftovers "$JACK_DEFAULT_SERVER"
}

# measure NAME MIDI_IN LEFT_OUT: the latency line, idle CPU, xruns idle and busy.
measure() {
  local name=$1 in=$2 out=$3 before after
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qx "$out" && break
    sleep 0.1
  done
  echo "$name: $("$meter" "$in" "$out" "$notes")"
  before=$(cpu "$synth")
  local idle_xruns
  idle_xruns=$("$meter" "$in" "$out" --idle "$idle")
  after=$(cpu "$synth")
  echo "$name: idle CPU $(awk -v a="$before" -v b="$after" -v s="$idle" 'BEGIN {printf "%.2f%%", 100 * (b - a) / s}') of a core, $idle_xruns idle"
  busy=""
  for _ in 1 2 3 4; do
    (while :; do :; done) &
    busy="$busy $!"
  done
  echo "$name: with four busy loops: $("$meter" "$in" "$out" --idle "$idle")"
  for p in $busy; do kill "$p"; done
  busy=""
}

for period in $periods; do
  echo "== period $period frames, 48000 Hz"
  start_server "$period"
  "$quavelox" live --midi-driver jack --audio-driver jack --client qlive >"$work/live.log" 2>&1 &
  synth=$!
  measure "quavelox live" qlive:midi_in qlive:out_left
  stop "$synth"
  # One client for FluidSynth's MIDI and audio, named by midi.jack.id.
  fluidsynth -a jack -m jack -i -s -R 0 -C 0 -o audio.jack.id=fluid -o midi.jack.id=fluid \
    -o audio.jack.autoconnect=1 "$font" >"$work/fluid.log" 2>&1 </dev/null &
  synth=$!
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -q '^fluid:midi' && break
    sleep 0.1
  done
  measure "FluidSynth $(fluidsynth --version | awk 'NR == 1 {print $4}')" \
    "$(jack_lsp | grep -m1 '^fluid:midi')" fluid:left
  stop "$synth"
  synth=""
  stop_server
  server=""
done
