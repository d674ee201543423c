#!/usr/bin/env bash
# Loudness spread and pitch of the default bank through the engine, next to FluidSynth playing
# the same notes from the same SoundFont at 22050 Hz (reverb and chorus off, default gain).
# Usage: bench/import_loudness.sh [BUILD_DIR] [SOUNDFONT]   (after a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
font=${2:-/usr/share/sounds/sf2/TimGM6mb.sf2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bin/quavelox" import "$font" -o "$work/bank" --quiet
python3 bench/import_loudness_notes.py "$work/notes.mid"
fluidsynth -ni -q -R 0 -C 0 -r 22050 -T raw -O s16 -F "$work/fluid.raw" "$font" "$work/notes.mid" \
  >/dev/null 2>&1
"$build/bin/import_loudness_compare" "$work/bank" "$work/fluid.raw"
