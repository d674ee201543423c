#!/usr/bin/env python3
"""Writes examples/demo.mid: a 30-second piece in A minor for the quavelox demo.

Format 1, 480 ticks per quarter note, 128 bpm easing to 96 bpm over the last bar. Piano with
sustain pedal, fingered bass, strings, a flute lead that bends up into one note, and drums.
Only the standard library is used, and the output is the same byte for byte on every run.

Usage: make_demo_mid.py [OUT.mid]   (default: demo.mid beside this script)
"""
import os
import struct
import sys

TPQ = 480
BAR = 4 * TPQ


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


class Track:
    """Events as (tick, order, bytes); order keeps note-offs before note-ons at one tick."""

    def __init__(self, name):
        self.events = []
        self.meta(0, 0x03, name.encode("ascii"))

    def add(self, tick, data, order=1):
        self.events.append((tick, order, len(self.events), bytes(data)))

    def meta(self, tick, kind, payload):
        self.add(tick, bytes([0xFF, kind]) + var_len(len(payload)) + payload, order=0)

    def note(self, channel, tick, length, key, velocity):
        self.add(tick, [0x90 | channel, key, velocity], order=2)
        self.add(tick + length, [0x80 | channel, key, 0], order=0)

    def control(self, channel, tick, number, value):
        self.add(tick, [0xB0 | channel, number, value], order=1)

    def program(self, channel, tick, number):
        self.add(tick, [0xC0 | channel, number], order=1)

    def bend(self, channel, tick, value):
        value = max(0, min(16383, value))
        self.add(tick, [0xE0 | channel, value & 0x7F, value >> 7], order=1)

    def chunk(self):
        body = bytearray()
        last = 0
        for tick, _, _, data in sorted(self.events):
            body += var_len(tick - last) + data
            last = tick
        body += var_len(0) + b"\xFF\x2F\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


# Four chords a cycle: Am, F, C, G (roots as bass keys, triads for piano and strings).
CHORDS = [
    (45, [57, 60, 64]),  # A minor
    (41, [57, 60, 65]),  # F major, first inversion
    (48, [55, 60, 64]),  # C major, second inversion
    (43, [55, 59, 62]),  # G major
]
BARS = 16


def chord(bar):
    return CHORDS[bar % 4] if bar < BARS - 1 else CHORDS[0]


def conductor():
    t = Track("Quavelox demo")
    t.meta(0, 0x58, bytes([4, 2, 24, 8]))  # 4/4
    t.meta(0, 0x51, (468750).to_bytes(3, "big"))  # 128 bpm
    # Ease into the last bar: 112, 104, 96 bpm, one step per beat.
    for beat, bpm in enumerate([112, 104, 96]):
        t.meta((BARS - 1) * BAR + (beat + 1) * TPQ, 0x51, (60000000 // bpm).to_bytes(3, "big"))
    return t


def piano():
    ch = 0
    t = Track("Piano")
    t.program(ch, 0, 0)
    t.control(ch, 0, 7, 120)
    t.control(ch, 0, 10, 54)
    for bar in range(BARS):
        start = bar * BAR
        _, keys = chord(bar)
        # Pedal down just after the bar line, up just before the next one.
        t.control(ch, start + 10, 64, 127)
        t.control(ch, start + BAR - 20, 64, 0)
        if bar == BARS - 1:
            for k in keys + [keys[0] - 12]:
                t.note(ch, start, BAR - 40, k, 84)
            continue
        # Broken chord in eighths; the pedal keeps each note ringing through the bar.
        pattern = [0, 1, 2, 1, 0, 2, 1, 2]
        for i, p in enumerate(pattern):
            key = keys[p] + (12 if i >= 4 and p == 2 else 0)
            t.note(ch, start + i * TPQ // 2, TPQ // 3, key, 70 + (8 if i % 4 == 0 else 0))
    return t


def bass():
    ch = 1
    t = Track("Bass")
    t.program(ch, 0, 33)
    t.control(ch, 0, 7, 127)
    t.control(ch, 0, 10, 64)
    for bar in range(BARS):
        start = bar * BAR
        root, _ = chord(bar)
        if bar == BARS - 1:
            t.note(ch, start, BAR - 60, root, 100)
            continue
        steps = [(0, root), (3, root), (4, root + 12), (6, root + 7), (7, root)]
        for step, key in steps:
            t.note(ch, start + step * TPQ // 2, TPQ // 2 - 30, key, 96)
    return t


def strings():
    ch = 2
    t = Track("Strings")
    t.program(ch, 0, 48)
    t.control(ch, 0, 7, 104)
    t.control(ch, 0, 10, 84)
    # In from bar 4, swelling with expression.
    for bar in range(4, BARS):
        start = bar * BAR
        _, keys = chord(bar)
        t.control(ch, start, 11, 70)
        t.control(ch, start + TPQ * 2, 11, 100)
        for k in keys:
            t.note(ch, start, BAR - 30, k + 12, 72)
    return t


# Melody over bars 8-15 as (beat from bar 8, length in beats, key); 0 key is a rest.
MELODY = [
    (0, 1.5, 76), (1.5, 0.5, 74), (2, 1, 72), (3, 1, 71),
    (4, 1.5, 72), (5.5, 0.5, 69), (6, 2, 69),
    (8, 1, 67), (9, 1, 72), (10, 1, 76), (11, 1, 79),
    (12, 2.5, 74), (14.5, 0.5, 71), (15, 1, 74),
    (16, 1.5, 76), (17.5, 0.5, 77), (18, 1, 76), (19, 1, 74),
    (20, 1, 72), (21, 1, 69), (22, 2, 72),
    (24, 1, 71), (25, 1, 72), (26, 2, 74),
    (28, 2, 79), (30, 2, 76),
    (32, 4, 81),
]


def lead():
    ch = 3
    t = Track("Flute")
    t.program(ch, 0, 73)
    t.control(ch, 0, 7, 124)
    t.control(ch, 0, 10, 40)
    t.bend(ch, 0, 8192)
    base = 8 * BAR
    for beat, length, key in MELODY:
        tick = base + int(beat * TPQ)
        ticks = int(length * TPQ) - 24
        if key == 81:
            # The last note scoops up a whole tone into pitch: start bent down, glide to centre.
            t.bend(ch, tick, 8192 - 4096)
            for i in range(1, 9):
                t.bend(ch, tick + i * 30, 8192 - 4096 + i * 512)
        t.note(ch, tick, ticks, key, 92)
    return t


def drums():
    ch = 9
    t = Track("Drums")
    t.control(ch, 0, 7, 124)
    for bar in range(BARS):
        start = bar * BAR
        if bar % 4 == 0:
            t.note(ch, start, TPQ, 49, 100)  # crash at each cycle
        if bar == BARS - 1:
            t.note(ch, start, TPQ, 36, 110)
            t.note(ch, start, TPQ, 49, 110)
            continue
        for beat in range(4):
            tick = start + beat * TPQ
            if beat in (0, 2):
                t.note(ch, tick, TPQ // 4, 36, 112)  # kick
            else:
                t.note(ch, tick, TPQ // 4, 38, 100)  # snare
            for half in range(2):
                t.note(ch, tick + half * TPQ // 2, TPQ // 8, 42, 72 if half else 88)  # hi-hat
        if bar % 4 == 3:
            for i in range(4):  # fill into the next cycle
                t.note(ch, start + 3 * TPQ + i * TPQ // 4, TPQ // 8, 45 + 2 * i, 90)
    return t


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "demo.mid")
    tracks = [conductor(), piano(), bass(), strings(), lead(), drums()]
    data = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPQ)
    for track in tracks:
        data += track.chunk()
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
