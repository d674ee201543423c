#!/usr/bin/env bash
# Renders one MIDI file with `quavelox render` and with FluidSynth, alternating runs, and
# prints the median wall times and their median ratio (FluidSynth / quavelox): the FluidSynth
# column of bench/compare-peers.sh, whose settings it shares.
#
# Usage: bench/compare-fluidsynth.sh SONG.mid [RUNS]     (RUNS rounds, default 7)
# Environment: as bench/compare-peers.sh (QUAVELOX, SOUNDFONT, BANK).
set -euo pipefail
song=${1:?usage: $0 SONG.mid [RUNS]}
RUNS=${2:-7} PEERS=fluidsynth exec "$(dirname "$0")/compare-peers.sh" "$song"
