#!/usr/bin/env python3
"""Writes a long, dense General MIDI song for speed comparisons (not committed: generate it).

Ten melodic channels and drums play sixteenth-note figures, chords and pads over a looping
progression for three minutes at 140 bpm, which keeps most of the 32 voices busy. The output
is the same byte for byte on every run.

Usage: make_dense_mid.py OUT.mid [MINUTES]   (default 3 minutes)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo_mid import TPQ, Track  # noqa: E402

BAR = 4 * TPQ
SIXTEENTH = TPQ // 4
PROGRESSION = [(50, 0), (46, 4), (53, 7), (48, 10)]  # D minor: i, VI, III, VII (root, offset)
# (channel, GM program, octave shift, pattern kind, velocity)
PARTS = [
    (0, 0, 12, "arp", 76),      # piano
    (1, 33, -12, "bass", 100),  # fingered bass
    (2, 48, 12, "pad", 70),     # strings
    (3, 73, 24, "lead", 88),    # flute
    (4, 24, 0, "strum", 72),    # nylon guitar
    (5, 61, 12, "stab", 80),    # brass section
    (6, 11, 24, "arp", 64),     # vibraphone
    (7, 89, 0, "pad", 60),      # warm pad
    (8, 65, 12, "lead", 70),    # alto sax
    (10, 46, 12, "arp", 60),    # harp
]


def chord_keys(root, shift):
    return [root + shift, root + shift + 3, root + shift + 7, root + shift + 12]


def melodic(channel, program, shift, kind, velocity, bars):
    t = Track(f"Part {channel}")
    t.program(channel, 0, program)
    t.control(channel, 0, 7, 96)
    t.control(channel, 0, 10, (channel * 37) % 128)
    for bar in range(bars):
        root, _ = PROGRESSION[bar % len(PROGRESSION)]
        keys = chord_keys(root, shift)
        start = bar * BAR
        if kind == "arp":
            for i in range(16):
                t.note(channel, start + i * SIXTEENTH, SIXTEENTH, keys[(i * 3 + bar) % 4], velocity)
        elif kind == "bass":
            for i in range(8):
                t.note(channel, start + i * TPQ // 2, TPQ // 2 - 20, keys[0] + (12 if i % 4 == 3 else 0), velocity)
        elif kind == "pad":
            for k in keys[:3]:
                t.note(channel, start, BAR - 20, k, velocity)
        elif kind == "strum":
            for beat in range(4):
                for j, k in enumerate(keys):
                    t.note(channel, start + beat * TPQ + j * 15, TPQ - 60, k, velocity)
        elif kind == "stab":
            for off in (TPQ // 2, 2 * TPQ + TPQ // 2, 3 * TPQ):
                for k in keys[:3]:
                    t.note(channel, start + off, TPQ // 4, k, velocity)
        elif kind == "lead":
            for i in range(8):
                key = keys[(bar * 5 + i * 7) % 4] + (2 if i % 3 == 1 else 0)
                t.note(channel, start + i * TPQ // 2, TPQ // 2 - 10, key, velocity)
    return t


def drums(bars):
    t = Track("Drums")
    for bar in range(bars):
        start = bar * BAR
        for i in range(16):
            tick = start + i * SIXTEENTH
            t.note(9, tick, SIXTEENTH // 2, 42, 70 + (20 if i % 4 == 0 else 0))
            if i % 8 == 0:
                t.note(9, tick, SIXTEENTH, 36, 110)
            if i % 8 == 4:
                t.note(9, tick, SIXTEENTH, 38, 100)
            if i in (6, 14):
                t.note(9, tick, SIXTEENTH, 36, 90)
        if bar % 8 == 0:
            t.note(9, start, TPQ, 49, 100)
    return t


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    bpm = 140
    bars = int(minutes * bpm / 4)
    tempo = Track("Dense")
    tempo.meta(0, 0x51, (60000000 // bpm).to_bytes(3, "big"))
    tracks = [tempo] + [melodic(*p, bars) for p in PARTS] + [drums(bars)]
    data = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPQ)
    for track in tracks:
        data += track.chunk()
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
