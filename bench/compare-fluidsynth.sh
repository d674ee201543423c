#!/usr/bin/env bash
# Renders one MIDI file with `quavelox render` and with FluidSynth, alternating runs, and
# prints the median ratio of whole-command wall times (FluidSynth / quavelox).
# Both render at 22,050 Hz from the same SoundFont (the default bank is imported from it);
# FluidSynth gets 32 voices and no reverb or chorus.
#
# Usage: bench/compare-fluidsynth.sh SONG.mid [RUNS]     (RUNS pairs, default 7)
# Environment: QUAVELOX (default build/bin/quavelox), SOUNDFONT (default TimGM6mb.sf2),
#              BANK (a bank directory for quavelox; default: its own search).
set -euo pipefail
cd "$(dirname "$0")/.."

song=${1:?usage: $0 SONG.mid [RUNS]}
runs=${2:-7}
quavelox=${QUAVELOX:-build/bin/quavelox}
soundfont=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
[ -f "$song" ] || { echo "$0: $song: no such file" >&2; exit 1; }
[ -x "$quavelox" ] || { echo "$0: $quavelox is not built (make build)" >&2; exit 1; }
[ -f "$soundfont" ] || { echo "$0: $soundfont: no such SoundFont" >&2; exit 1; }
command -v fluidsynth >/dev/null || { echo "$0: fluidsynth is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bank_args=()
[ -n "${BANK:-}" ] && bank_args=(--bank "$BANK")

run_quavelox() {
  "$quavelox" render "$song" -o "$work/quavelox.wav" -q "${bank_args[@]}" >/dev/null
}
run_fluidsynth() {
  fluidsynth -ni -q -r 22050 -R 0 -C 0 -o synth.polyphony=32 -F "$work/fluidsynth.wav" \
    "$soundfont" "$song" >/dev/null 2>&1
}
# Wall time of one command in nanoseconds.
wall() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $((end - start))
}

# One untimed run each warms the caches and checks both work.
run_quavelox || { echo "$0: quavelox render failed" >&2; exit 1; }
run_fluidsynth || { echo "$0: fluidsynth failed" >&2; exit 1; }

times=()
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then
    q=$(wall run_quavelox); f=$(wall run_fluidsynth)
  else
    f=$(wall run_fluidsynth); q=$(wall run_quavelox)
  fi
  times+=("$q $f")
done

printf '%s\n' "${times[@]}" | python3 -c '
import statistics, sys, wave
song, qwav, fwav = sys.argv[1:4]
pairs = [tuple(int(x) for x in line.split()) for line in sys.stdin if line.strip()]
q = statistics.median(p[0] for p in pairs) / 1e9
f = statistics.median(p[1] for p in pairs) / 1e9
ratio = statistics.median(p[1] / p[0] for p in pairs)
def seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()
print(f"{song}: {len(pairs)} runs each; song {seconds(qwav):.1f} s (quavelox), {seconds(fwav):.1f} s (fluidsynth)")
print(f"median wall time: quavelox {q:.3f} s, fluidsynth {f:.3f} s")
print(f"median ratio fluidsynth/quavelox: {ratio:.1f}x")
' "$song" "$work/quavelox.wav" "$work/fluidsynth.wav"
