#!/usr/bin/env python3
"""Writes a set of General MIDI songs for speed comparisons and batch renders (not committed:
generate them).

Each song draws its length (30 s to 4 min), tempo, key, instruments and density from a
generator seeded by its number, so the set is the same byte for byte on every run: from
sparse duets to full arrangements with drums, with program changes, pedal and pitch bends.

Usage: make_gm_songs.py DIR [COUNT]   (default 32 songs: DIR/song01.mid ...)
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo_mid import TPQ, Track  # noqa: E402

SCALE = [0, 2, 3, 5, 7, 8, 10]  # natural minor
KINDS = ["arp", "bass", "pad", "lead", "chords"]


def song(number):
    rng = random.Random(number)
    bpm = rng.randint(70, 170)
    seconds = rng.randint(30, 240)
    bars = max(4, int(seconds * bpm / 240))
    tonic = rng.randint(45, 57)
    conductor = Track(f"Song {number}")
    conductor.meta(0, 0x51, (60000000 // bpm).to_bytes(3, "big"))
    tracks = [conductor]
    channels = [c for c in range(16) if c != 9]
    rng.shuffle(channels)
    for channel in channels[: rng.randint(2, 10)]:
        t = Track(f"Channel {channel}")
        kind = rng.choice(KINDS)
        t.program(channel, 0, rng.randrange(128))
        t.control(channel, 0, 7, rng.randint(70, 110))
        t.control(channel, 0, 10, rng.randint(20, 108))
        step = {"arp": TPQ // 4, "bass": TPQ // 2, "pad": 4 * TPQ, "lead": TPQ // 2,
                "chords": TPQ}[kind]
        octave = {"bass": -12, "pad": 12, "lead": 24}.get(kind, 12)
        velocity = rng.randint(60, 110)
        for bar in range(bars):
            root = tonic + SCALE[(bar * 3) % len(SCALE)] + octave
            if kind == "pad" and bar % 8 == 0:
                t.control(channel, bar * 4 * TPQ, 64, 127)
                t.control(channel, (bar + 8) * 4 * TPQ - 1, 64, 0)
            for beat in range(0, 4 * TPQ, step):
                tick = bar * 4 * TPQ + beat
                if kind == "lead" and rng.random() < 0.3:
                    continue
                keys = [root + SCALE[rng.randrange(len(SCALE))]]
                if kind in ("pad", "chords"):
                    keys = [root, root + 3, root + 7]
                for key in keys:
                    t.note(channel, tick, step - 10, max(0, min(127, key)), velocity)
            if kind == "lead" and bar % 4 == 3:
                t.bend(channel, bar * 4 * TPQ, 8192 + rng.randint(-2000, 2000))
                t.bend(channel, (bar + 1) * 4 * TPQ - 1, 8192)
        tracks.append(t)
    if rng.random() < 0.8:
        d = Track("Drums")
        for bar in range(bars):
            for eighth in range(8):
                tick = bar * 4 * TPQ + eighth * TPQ // 2
                d.note(9, tick, 60, 42, 70)
                if eighth in (0, 4):
                    d.note(9, tick, 60, 36, 110)
                if eighth in (2, 6):
                    d.note(9, tick, 60, 38, 100)
        tracks.append(d)
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPQ)
    return header + b"".join(t.chunk() for t in tracks)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 32
    os.makedirs(out, exist_ok=True)
    for number in range(1, count + 1):
        with open(os.path.join(out, f"song{number:02d}.mid"), "wb") as f:
            f.write(song(number))


if __name__ == "__main__":
    main()
