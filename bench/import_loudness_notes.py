#!/usr/bin/env python3
"""Writes the note list of the loudness comparison as a Standard MIDI File: middle C on every
General MIDI program for 1 s, then each drum key 35-81 for 0.5 s, one note every 3 s."""
import struct
import sys

SPACING_TICKS = 3 * 480  # 3 s at 480 ticks per quarter and 60 bpm... with the tempo below
TICKS_PER_QUARTER = 480


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def main(path):
    events = []  # (tick, bytes)
    # 1 s per quarter note: tempo 1,000,000 us.
    events.append((0, b"\xff\x51\x03" + (1000000).to_bytes(3, "big")))
    t = 0
    for program in range(128):
        events.append((t, bytes([0xC0, program])))
        events.append((t, bytes([0x90, 60, 100])))
        events.append((t + 480, bytes([0x80, 60, 0])))
        t += SPACING_TICKS
    for key in range(35, 82):
        events.append((t, bytes([0x99, key, 100])))
        events.append((t + 240, bytes([0x89, key, 0])))
        t += SPACING_TICKS
    events.sort(key=lambda e: e[0])
    track = b""
    last = 0
    for tick, data in events:
        track += vlq(tick - last) + data
        last = tick
    track += vlq(SPACING_TICKS) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


if __name__ == "__main__":
    main(sys.argv[1])
