#!/usr/bin/env bash
# Renders songs with `quavelox render` and with its peers from Debian, FluidSynth and
# TiMidity++, in alternating runs, and prints per song and in total the median wall time of each
# and the median ratio peer / quavelox.
#
# All render at 22,050 Hz from the same SoundFont (the default bank is imported from it), with
# 32 voices and no reverb, chorus or delay. FluidSynth runs with its other settings at their
# defaults. TiMidity++ reads the SoundFont through a one-line "soundfont" config and
# interpolates linearly (-EFresamp=l); where a private mount namespace can be had, its system
# config (/etc/timidity, which may map every program to another font) is replaced there by that
# same line, so it loads only that SoundFont (a missing system config would cost it a second).
#
# Usage: bench/compare-peers.sh [SONG.mid ...]    (default: the demo, the dense song and 8
#                                                  generated General MIDI songs)
# Environment: RUNS (rounds, default 5), PEERS (default "fluidsynth timidity"),
#              QUAVELOX (default build/bin/quavelox), SOUNDFONT (default TimGM6mb.sf2),
#              BANK (a bank directory for quavelox; default: its own search),
#              OVERWRITE=1 (time each render over the previous one's file),
#              RATE (default 22050) and FORMAT (wav or flac, default wav): what every tool
#              writes; quavelox renders at 22,050 Hz and converts, the peers render at RATE,
#              BATCH=1: every song in one round at once: `quavelox render SONGS -o DIR/` against
#              one peer process per song, PEER_JOBS at a time (default: one per processor).
#
# Each timed render writes a new file: the previous render's output is removed before the clock
# starts. Replacing a file frees the old one's blocks within the render's time, and on a
# filesystem mounted with "discard" that waits for the disk to trim them (7-8 ms for the dense
# song's 16 MB here), a cost of the filesystem, the same for every tool, that OVERWRITE=1 keeps.
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$self")/.."

if [ -z "${QUAVELOX_PEERS_PRIVATE_ETC:-}" ] && [ -e /etc/timidity/timidity.cfg ] &&
  command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
  exec env QUAVELOX_PEERS_PRIVATE_ETC=1 unshare -m bash -c \
    'mount -t tmpfs none /etc/timidity &&
     echo "soundfont ${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}" >/etc/timidity/timidity.cfg &&
     exec "$0" "$@"' "$self" "$@"
fi

runs=${RUNS:-5}
peers=(${PEERS:-fluidsynth timidity})
quavelox=${QUAVELOX:-build/bin/quavelox}
soundfont=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
[ -x "$quavelox" ] || { echo "$0: $quavelox is not built (make build)" >&2; exit 1; }
[ -f "$soundfont" ] || { echo "$0: $soundfont: no such SoundFont" >&2; exit 1; }
for peer in "${peers[@]}"; do
  command -v "$peer" >/dev/null || { echo "$0: $peer is not installed (scripts/setup)" >&2; exit 1; }
done
if [ -z "${QUAVELOX_PEERS_PRIVATE_ETC:-}" ] && [ -e /etc/timidity/timidity.cfg ] &&
  [[ " ${peers[*]} " == *" timidity "* ]]; then
  echo "$0: note: TiMidity++ also reads /etc/timidity (no private mount namespace here)" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
  python3 examples/make_dense_mid.py "$work/dense.mid"
  python3 examples/make_gm_songs.py "$work/gm" 8
  songs=(examples/demo.mid "$work/dense.mid" "$work"/gm/*.mid)
fi
bank_args=()
[ -n "${BANK:-}" ] && bank_args=(--bank "$BANK")
rate=${RATE:-22050}
format=${FORMAT:-wav}
case $format in wav | flac) ;; *) echo "$0: FORMAT is wav or flac" >&2; exit 1 ;; esac
[ "$format" = wav ] || [[ " ${peers[*]} " != *" timidity "* ]] ||
  { echo "$0: FORMAT=flac: give PEERS=fluidsynth (TiMidity++'s FLAC output is optional)" >&2; exit 1; }
jobs=${PEER_JOBS:-$(nproc)}
echo "soundfont $soundfont" >"$work/timidity.cfg"

rate_args=()
[ "$rate" = 22050 ] || rate_args=(--rate "$rate")
render() {  # render TOOL SONG OUT
  case $1 in
    quavelox) "$quavelox" render "$2" -o "$3" -q --no-warnings "${rate_args[@]}" \
      --format "$format" "${bank_args[@]}" >/dev/null ;;
    fluidsynth)
      fluidsynth -ni -q -r "$rate" -R 0 -C 0 -o synth.polyphony=32 -T "$format" -F "$3" \
        "$soundfont" "$2" >/dev/null 2>&1 ;;
    timidity)
      timidity -c "$work/timidity.cfg" -Ow -o "$3" -s "$rate" -p 32 -EFresamp=l -EFreverb=0 \
        -EFchorus=0 -EFdelay=0 "$2" >/dev/null 2>&1 ;;
  esac
}
render_all() {  # render_all TOOL DIR: every song into DIR
  mkdir -p "$2"
  if [ "$1" = quavelox ]; then
    "$quavelox" render "${songs[@]}" -o "$2/" -q --no-warnings "${rate_args[@]}" \
      --format "$format" "${bank_args[@]}" >/dev/null
  else
    export -f render
    export work soundfont rate format
    printf '%s\n' "${songs[@]}" | TOOL=$1 DIR=$2 xargs -d '\n' -P "$jobs" -I{} bash -c \
      'b=$(basename "{}"); render "$TOOL" "{}" "$DIR/${b%.*}.'"$format"'"'
  fi
}
length() {  # seconds of audio in a WAV or FLAC file
  python3 - "$1" <<'PY'
import struct, sys, wave
path = sys.argv[1]
with open(path, "rb") as f:
    head = f.read(42)
if head[:4] == b"fLaC":  # STREAMINFO: 20-bit rate, 3+5 bits, 36-bit total samples
    bits = int.from_bytes(head[18:26], "big")
    rate, frames = bits >> 44, bits & ((1 << 36) - 1)
    print(frames / rate)
else:
    w = wave.open(path)
    print(w.getnframes() / w.getframerate())
PY
}
wall() {  # nanoseconds of one render
  local start end
  [ -n "${OVERWRITE:-}" ] || rm -f "$3"
  start=$(date +%s%N)
  render "$@" || { echo "$0: $1 failed on $2" >&2; exit 1; }
  end=$(date +%s%N)
  echo $((end - start))
}

tools=(quavelox "${peers[@]}")
: >"$work/times"
if [ -n "${BATCH:-}" ]; then
  for song in "${songs[@]}"; do [ -f "$song" ] || { echo "$0: $song: no such file" >&2; exit 1; }; done
  for tool in "${tools[@]}"; do render_all "$tool" "$work/$tool"; done  # warm
  for ((round = 0; round < runs; round++)); do
    for ((k = 0; k < ${#tools[@]}; k++)); do
      tool=${tools[$(((round + k) % ${#tools[@]}))]}
      rm -rf "$work/$tool"
      start=$(date +%s%N)
      render_all "$tool" "$work/$tool" || { echo "$0: $tool failed" >&2; exit 1; }
      end=$(date +%s%N)
      echo "batch $tool $round $((end - start))" >>"$work/times"
    done
  done
  for tool in "${tools[@]}"; do
    total=0
    for f in "$work/$tool"/*; do total=$(python3 -c "print($total + $(length "$f"))"); done
    echo "batch $tool length $total" >>"$work/times"
  done
  songs=()
fi
for song in "${songs[@]}"; do
  [ -f "$song" ] || { echo "$0: $song: no such file" >&2; exit 1; }
  for tool in "${tools[@]}"; do render "$tool" "$song" "$work/$tool.$format"; done  # warm, and check
  for ((round = 0; round < runs; round++)); do
    # Each round starts with a different tool, so none always runs on the warmest caches.
    for ((k = 0; k < ${#tools[@]}; k++)); do
      tool=${tools[$(((round + k) % ${#tools[@]}))]}
      echo "$song $tool $round $(wall "$tool" "$song" "$work/$tool.$format")" >>"$work/times"
    done
  done
  for tool in "${tools[@]}"; do
    echo "$song $tool length $(length "$work/$tool.$format")" >>"$work/times"
  done
done

python3 - "$work/times" "${tools[@]}" <<'EOF'
import collections, os, statistics, sys
path, tools = sys.argv[1], sys.argv[2:]
times = collections.defaultdict(lambda: collections.defaultdict(dict))
lengths = collections.defaultdict(dict)
for line in open(path):
    song, tool, what, value = line.split()
    if what == "length":
        lengths[song][tool] = float(value)
    else:
        times[song][int(what)][tool] = int(value) / 1e9
peers = tools[1:]
head = f"{'song':<16} {'music':>7}" + "".join(f" {t:>11}" for t in tools) + "".join(f" {p + '/q':>14}" for p in peers)
print(head)
total = collections.Counter()
rounds_total = collections.defaultdict(collections.Counter)
for song, rounds in times.items():
    med = {t: statistics.median(r[t] for r in rounds.values()) for t in tools}
    ratio = {p: statistics.median(r[p] / r["quavelox"] for r in rounds.values()) for p in peers}
    for t in tools:
        total[t] += med[t]
        for k, r in rounds.items():
            rounds_total[k][t] += r[t]
    name = os.path.basename(song)
    print(f"{name:<16} {lengths[song]['quavelox']:>6.1f}s" + "".join(f" {med[t]:>10.3f}s" for t in tools)
          + "".join(f" {ratio[p]:>13.1f}x" for p in peers))
music = sum(l["quavelox"] for l in lengths.values())
ratio = {p: statistics.median(r[p] / r["quavelox"] for r in rounds_total.values()) for p in peers}
print(f"{'total':<16} {music:>6.1f}s" + "".join(f" {total[t]:>10.3f}s" for t in tools)
      + "".join(f" {ratio[p]:>13.1f}x" for p in peers))
print(f"(median of {len(next(iter(times.values())))} alternating rounds; total ratio: median over rounds of the summed wall times)")
EOF
