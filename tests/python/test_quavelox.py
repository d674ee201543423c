"""Tests of the quavelox Python module, run by ctest with Debian's python3 (unittest only).

The environment names the built tool (QUAVELOX_TOOL), the build's default bank (QUAVELOX_BANK)
and the examples folder (QUAVELOX_EXAMPLES); PYTHONPATH holds build/python.
"""
import math
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import wave

import numpy as np

import quavelox

TOOL = os.environ["QUAVELOX_TOOL"]
BANK = os.environ["QUAVELOX_BANK"]
EXAMPLES = os.environ["QUAVELOX_EXAMPLES"]
DEMO = os.path.join(EXAMPLES, "demo.mid")


# --- Standard MIDI Files made in code -----------------------------------------------------


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track(events):
    """A track chunk from (tick, bytes) pairs in tick order, with its end-of-track event."""
    body = bytearray()
    last = 0
    for tick, data in events:
        body += var_len(tick - last) + bytes(data)
        last = tick
    body += b"\x00\xFF\x2F\x00"
    return b"MTrk" + len(body).to_bytes(4, "big") + body


def midi_file(division, tracks):
    """A format-1 file; `division` is the header's 16-bit field as written."""
    header = b"MThd" + (6).to_bytes(4, "big") + (1).to_bytes(2, "big")
    return header + len(tracks).to_bytes(2, "big") + division.to_bytes(2, "big") + b"".join(
        track(t) for t in tracks)


def tempo(tick, us_per_quarter):
    return (tick, b"\xFF\x51\x03" + us_per_quarter.to_bytes(3, "big"))


def note(channel, tick, length, key, velocity):
    return [(tick, [0x90 | channel, key, velocity]), (tick + length, [0x80 | channel, key, 0])]


def by_tick(*groups):
    return sorted((e for g in groups for e in g), key=lambda e: e[0])


# Songs that reach the corners of the tool's render: tempo changes, SMPTE time, a tail that
# runs to the cap, silence kept up to the last event, no notes, no events.
SONGS = {
    "tempo_changes_and_pedal": midi_file(480, [
        [tempo(0, 500000), tempo(960, 300000), tempo(2400, 750000)],
        by_tick([(0, [0xC0, 0]), (0, [0xB0, 64, 127]), (1700, [0xB0, 64, 0])],
                note(0, 0, 240, 60, 100), note(0, 480, 240, 64, 90), note(0, 960, 480, 67, 110),
                note(0, 1440, 960, 72, 80)),
        by_tick([(0, [0xC1, 33]), (0, [0xE1, 0x00, 0x40]), (1200, [0xE1, 0x7F, 0x5F])],
                note(1, 0, 1900, 36, 120)),
        by_tick(note(9, 0, 60, 36, 127), note(9, 480, 60, 38, 127), note(9, 960, 60, 42, 100),
                note(9, 1920, 60, 49, 127)),
    ]),
    "smpte_division": midi_file(0xE728, [  # 25 frames a second, 40 ticks a frame
        by_tick([(0, [0xC0, 48])], note(0, 0, 1000, 55, 100), note(0, 500, 1500, 62, 90)),
    ]),
    "held_to_the_cap": midi_file(96, [
        [(0, [0xC0, 19]), (0, [0x90, 48, 100]), (10, [0x90, 55, 100])],  # organ, never let go
    ]),
    "silence_before_last_event": midi_file(96, [
        by_tick(note(0, 0, 48, 72, 100), [(1200, [0xB0, 7, 100])]),
    ]),
    "no_notes": midi_file(96, [[(0, [0xC0, 5]), (200, [0xB0, 10, 64])]]),
    "no_events": midi_file(96, [[]]),
}

OPTIONS = {
    "defaults": {},
    "quiet": {"volume": 0.3},
    "echo": {"reverb_gain": 0.7, "reverb_ms": 60},
    "all_three": {"volume": 0.8, "reverb_gain": 0.4, "reverb_ms": 91},
}


class SongFiles:
    """Writes the songs above into a temporary directory, plus a longer generated one."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.paths = {}
        for name, data in SONGS.items():
            self.paths[name] = self.path(name + ".mid", data)
        self.paths["demo"] = DEMO
        dense = os.path.join(self.dir.name, "dense.mid")
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "make_dense_mid.py"), dense,
                        "0.5"], check=True, stdout=subprocess.DEVNULL)
        self.paths["dense"] = dense

    def path(self, name, data):
        p = os.path.join(self.dir.name, name)
        with open(p, "wb") as f:
            f.write(data)
        return p


def tool_render(song, out, bank=BANK, **options):
    """The WAV data `quavelox render` writes, as (frames, 2) int16."""
    args = [TOOL, "render", song, "-o", out, "-q", "--bank", bank]
    for name, value in options.items():
        args += ["--" + name.replace("_", "-"), str(value)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    with wave.open(out, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 22050)
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").reshape(-1, 2)


def assert_same(test, got, expected):
    """Equal arrays, or a failure naming the first frame that differs."""
    if np.array_equal(got, expected):
        return
    if got.shape != expected.shape:
        test.fail(f"shapes {got.shape} and {expected.shape}")
    frame = int(np.argmax(np.any(got != expected, axis=1)))
    test.fail(f"first difference at frame {frame}: {got[frame].tolist()} against "
              f"{expected[frame].tolist()}")


class RenderMatchesTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.songs = SongFiles()

    @classmethod
    def tearDownClass(cls):
        cls.songs.dir.cleanup()

    def check_same(self, song, **options):
        expected = tool_render(self.songs.paths[song], os.path.join(self.songs.dir.name,
                                                                    "out.wav"), **options)
        got = quavelox.render(self.songs.paths[song], bank=BANK, **options)
        self.assertEqual(got.dtype, np.int16)
        self.assertEqual(got.ndim, 2)
        assert_same(self, got, expected)
        return got

    def test_every_song_and_option_set_equals_the_tools_wav(self):
        for song in self.songs.paths:
            for label, options in OPTIONS.items():
                with self.subTest(song=song, options=label):
                    got = self.check_same(song, **options)
                    if song.startswith("no_"):
                        self.assertFalse(got.any())
                    else:
                        self.assertGreater(int(np.abs(got.astype(np.int32)).max()), 100)

    def test_lengths_follow_the_last_event_and_the_tail(self):
        # Worked out from the songs: 96 ticks a quarter at 120 bpm is 229.6875 frames a tick.
        frames_at = lambda tick: (tick * 22050 * 500000 + 48 * 10**6) // (96 * 10**6)
        empty = quavelox.render(self.songs.paths["no_events"], bank=BANK)
        self.assertEqual(empty.shape, (0, 2))
        silent = quavelox.render(self.songs.paths["no_notes"], bank=BANK)
        self.assertEqual(silent.shape, (frames_at(200), 2))
        kept = quavelox.render(self.songs.paths["silence_before_last_event"], bank=BANK)
        self.assertEqual(kept.shape[0], frames_at(1200))
        held = quavelox.render(self.songs.paths["held_to_the_cap"], bank=BANK)
        self.assertEqual(held.shape[0], frames_at(10) + 5 * 22050)

    def test_default_bank_is_the_builds(self):
        # The test runs where no bank lies, so None finds the bank beside the module.
        self.assertFalse(os.path.exists("DLSTable.DAT"))
        song = self.songs.paths["tempo_changes_and_pedal"]
        self.assertTrue(np.array_equal(quavelox.render(song), quavelox.render(song, bank=BANK)))

    def test_path_like_and_bytes_paths(self):
        import pathlib
        song = self.songs.paths["smpte_division"]
        expected = quavelox.render(song, bank=BANK)
        for path in (pathlib.Path(song), os.fsencode(song)):
            with self.subTest(path=type(path).__name__):
                self.assertTrue(np.array_equal(quavelox.render(path, bank=pathlib.Path(BANK)),
                                               expected))


class SongErrors(unittest.TestCase):
    """Each bad song raises with the line the tool prints for it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, data):
        p = os.path.join(self.dir.name, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def tool_message(self, song):
        r = subprocess.run([TOOL, "render", song, "-o", os.path.join(self.dir.name, "o.wav"),
                            "-q", "--bank", BANK], capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        line = r.stderr.strip().splitlines()[-1]
        self.assertTrue(line.startswith("quavelox: "), line)
        return line[len("quavelox: "):]

    def test_bad_songs(self):
        good = SONGS["smpte_division"]
        header = bytearray(good[:14])
        many_tracks = bytes(header[:10]) + (256).to_bytes(2, "big") + bytes(header[12:])
        no_division = bytes(header[:12]) + b"\x00\x00"
        fifo = os.path.join(self.dir.name, "fifo.mid")
        os.mkfifo(fifo)
        cases = [
            ("missing", os.path.join(self.dir.name, "nothing.mid"), FileNotFoundError),
            ("directory", self.dir.name, IsADirectoryError),
            ("fifo", fifo, OSError),
            ("not_midi", self.write("text.mid", b"RIFF this is no MIDI file"), ValueError),
            ("short_header", self.write("short.mid", good[:9]), ValueError),
            ("many_tracks", self.write("many.mid", many_tracks), ValueError),
            ("no_division", self.write("nodiv.mid", no_division + good[14:]), ValueError),
        ]
        for name, path, error in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    quavelox.render(path, bank=BANK)
                self.assertEqual(str(caught.exception), self.tool_message(path))

    def test_a_song_longer_than_a_wav_file_is_refused_as_by_the_tool(self):
        # 10,000 quarters of 16.8 s: 46 hours, past the 13.5 the tool's WAV file can hold.
        song = self.write("long.mid", midi_file(1, [[tempo(0, 0xFFFFFF), (0, [0x90, 60, 100]),
                                                     (10000, [0x80, 60, 0])]]))
        self.assertIn("too long", self.tool_message(song))
        with self.assertRaises(ValueError) as caught:
            quavelox.render(song, bank=BANK)
        self.assertEqual(str(caught.exception), song + ": the song is too long to render")

    def test_truncated_tracks_render_as_the_tool_does(self):
        # A file cut off inside its tracks is still a song: the reader keeps what is there.
        data = SONGS["tempo_changes_and_pedal"]
        for cut in (len(data) // 3, len(data) - 5):
            with self.subTest(cut=cut):
                song = self.write(f"cut{cut}.mid", data[:cut])
                expected = tool_render(song, os.path.join(self.dir.name, "o.wav"))
                got = quavelox.render(song, bank=BANK)
                assert_same(self, got, expected)

    def test_bad_options(self):
        song = self.write("ok.mid", SONGS["smpte_division"])
        cases = [
            ({"volume": 1.5}, ValueError), ({"volume": -0.1}, ValueError),
            ({"volume": math.nan}, ValueError), ({"reverb_gain": 2}, ValueError),
            ({"reverb_ms": -1}, ValueError), ({"reverb_ms": 32768}, ValueError),
            ({"reverb_ms": 2**70}, ValueError), ({"reverb_ms": 1.5}, TypeError),
            ({"volume": "loud"}, TypeError), ({"bank": 7}, TypeError),
        ]
        for options, error in cases:
            with self.subTest(options=options):
                with self.assertRaises(error):
                    quavelox.render(song, **({"bank": BANK} | options))
        with self.assertRaises(ValueError):
            quavelox.render(song + "\0x", bank=BANK)


def engine_render(steps, bank=BANK):
    """Runs steps on a fresh engine: ints are frames to render, callables get the engine;
    returns everything rendered, joined."""
    with quavelox.Engine(bank) as engine:
        out = []
        for step in steps:
            if callable(step):
                step(engine)
            else:
                out.append(engine.render(step))
        return np.concatenate(out) if out else np.zeros((0, 2), np.int16)


def words(*ws):
    return lambda e: [e.message(w) for w in ws]


def word(status, data1=0, data2=0):
    return status | data1 << 8 | data2 << 16


class EngineMessages(unittest.TestCase):
    def test_a_note_sounds_on_a_silent_engine(self):
        out = engine_render([512, lambda e: e.note_on(0, 60, 110), 4096])
        self.assertEqual(out.shape, (4608, 2))
        self.assertEqual(out.dtype, np.int16)
        self.assertFalse(out[:512].any())
        self.assertGreater(int(np.abs(out[512:].astype(np.int32)).max()), 1000)

    def test_helpers_send_the_words_they_name(self):
        # (case, words before, helper, its words, words after, whether it changes the sound)
        cases = [
            ("note_on", [word(0xC2, 40)], lambda e: e.note_on(2, 64, 100), [word(0x92, 64, 100)],
             [], True),
            ("note_off", [word(0x93, 64, 100)], lambda e: e.note_off(3, 64), [word(0x83, 64)],
             [], True),
            ("note_off_velocity", [word(0x93, 64, 100)], lambda e: e.note_off(3, 64, 90),
             [word(0x83, 64, 90)], [], True),
            ("control", [], lambda e: e.control(4, 7, 30), [word(0xB4, 7, 30)],
             [word(0x94, 60, 120)], True),
            ("program", [], lambda e: e.program(5, 73), [word(0xC5, 73)],
             [word(0x95, 72, 100)], True),
            ("bend", [word(0x91, 67, 100)], lambda e: e.bend(1, 12000),
             [word(0xE1, 12000 & 0x7F, 12000 >> 7)], [], True),
            ("bend_low", [word(0x91, 67, 100)], lambda e: e.bend(1, 1), [word(0xE1, 1, 0)], [],
             True),
            ("bend_centre", [word(0x91, 67, 100)], lambda e: e.bend(1, 8192), [word(0xE1, 0, 64)],
             [], False),
        ]
        for name, before, helper, helper_words, after, changes in cases:
            with self.subTest(name):
                by_helper = engine_render([words(*before), 1024, helper, words(*after), 4096])
                by_word = engine_render([words(*before), 1024, words(*helper_words, *after), 4096])
                untouched = engine_render([words(*before), 1024, words(*after), 4096])
                assert_same(self, by_helper, by_word)
                self.assertEqual(not np.array_equal(by_helper, untouched), changes)

    def test_messages_wait_for_the_next_block_and_renders_split_freely(self):
        on = lambda e: e.note_on(0, 72, 100)
        at_32 = engine_render([32, on, 2048])
        self.assertTrue(np.array_equal(engine_render([10, on, 2070]), at_32))
        self.assertFalse(np.array_equal(engine_render([0, on, 2080]), at_32))
        pieces = engine_render([1, 9, on, 22, 1000, 1, 1015, 0, 32])
        assert_same(self, pieces, at_32)

    def test_mixer_setters(self):
        chord = [words(word(0x90, 60, 110), word(0x90, 64, 110), word(0x90, 67, 110)), 4096,
                 words(word(0x80, 60), word(0x80, 64), word(0x80, 67)), 8192]
        dry = engine_render(chord)
        peak = lambda a: int(np.abs(a.astype(np.int32)).max())
        echo = [lambda e: e.set_reverb_gain(0.8), lambda e: e.set_reverb_time(80)]
        cases = [
            ("mute_volume", [lambda e: e.mute_volume(True)], lambda a: not a.any()),
            ("unmute_volume", [lambda e: e.mute_volume(True), lambda e: e.mute_volume(False)],
             lambda a: np.array_equal(a, dry)),
            ("volume_zero", [lambda e: e.set_volume(0)], lambda a: not a.any()),
            ("volume_quarter", [lambda e: e.set_volume(0.25)],
             lambda a: 0 < peak(a) < peak(dry) / 2),
            ("echo", echo, lambda a: not np.array_equal(a, dry)),
            ("echo_time_alone", [lambda e: e.set_reverb_time(80)],
             lambda a: np.array_equal(a, dry)),
            ("echo_muted", echo + [lambda e: e.mute_reverb(True)],
             lambda a: np.array_equal(a, dry)),
            ("echo_unmuted", echo + [lambda e: e.mute_reverb(True), lambda e: e.mute_reverb(False)],
             lambda a: np.array_equal(a, engine_render(echo + chord))),
        ]
        self.assertGreater(peak(dry), 1000)
        for name, setup, holds in cases:
            with self.subTest(name):
                self.assertTrue(holds(engine_render(setup + chord)))

    def test_echo_times_differ(self):
        chord = [words(word(0x90, 60, 110)), 2048, words(word(0x80, 60)), 8192]
        short = engine_render([lambda e: e.set_reverb_gain(0.8), lambda e: e.set_reverb_time(20)]
                              + chord)
        long = engine_render([lambda e: e.set_reverb_gain(0.8), lambda e: e.set_reverb_time(80)]
                             + chord)
        self.assertFalse(np.array_equal(short, long))


class EngineErrors(unittest.TestCase):
    def test_bad_arguments(self):
        cases = [
            ("note_on", (16, 60, 100), ValueError), ("note_on", (-1, 60, 100), ValueError),
            ("note_on", (0, 128, 100), ValueError), ("note_on", (0, 60, -1), ValueError),
            ("note_on", (0, 60.5, 100), TypeError), ("note_on", (0, "60", 100), TypeError),
            ("note_off", (0, 60, 128), ValueError), ("control", (0, 128, 0), ValueError),
            ("control", (0, 7, 128), ValueError), ("program", (0, 128), ValueError),
            ("bend", (0, 16384), ValueError), ("bend", (0, -1), ValueError),
            ("bend", (16, 8192), ValueError), ("message", (-1,), ValueError),
            ("message", (2**32,), ValueError), ("message", (2**100,), ValueError),
            ("render", (-1,), ValueError), ("render", (2**32,), ValueError),
            ("set_volume", (1.01,), ValueError), ("set_volume", (math.nan,), ValueError),
            ("set_volume", (None,), TypeError), ("set_reverb_gain", (-0.5,), ValueError),
            ("set_reverb_time", (-1,), ValueError), ("set_reverb_time", (32768,), ValueError),
        ]
        with quavelox.Engine(BANK) as engine:
            for method, args, error in cases:
                with self.subTest(method=method, args=args):
                    with self.assertRaises(error):
                        getattr(engine, method)(*args)
            # Nothing refused reached the engine; NumPy integers are integers.
            self.assertFalse(engine.render(2048).any())
            engine.note_on(np.int64(0), np.uint8(60), np.int32(100))
            self.assertTrue(engine.render(2048).any())

    def test_bad_banks_raise_with_the_engines_reason(self):
        with tempfile.TemporaryDirectory() as d:
            empty = os.path.join(d, "empty")
            os.mkdir(empty)
            broken = os.path.join(d, "broken")
            os.mkdir(broken)
            for name in ("DLSTable.DAT", "DLSWave.dat"):
                with open(os.path.join(broken, name), "wb") as f:
                    f.write(b"\x01\x02\x03")
            song = os.path.join(d, "song.mid")
            with open(song, "wb") as f:
                f.write(SONGS["smpte_division"])
            for bank in (empty, broken, os.path.join(d, "missing"), song):
                with self.subTest(bank=os.path.basename(bank)):
                    with self.assertRaises(OSError) as opened:
                        quavelox.Engine(bank)
                    reason = str(opened.exception)
                    self.assertTrue(reason and "\n" not in reason, repr(reason))
                    with self.assertRaises(OSError) as rendered:
                        quavelox.render(song, bank=bank)
                    self.assertEqual(str(rendered.exception), reason)

    def test_a_closed_engine_refuses_calls(self):
        engine = quavelox.Engine(BANK)
        self.assertFalse(engine.closed)
        engine.close()
        self.assertTrue(engine.closed)
        engine.close()  # twice is harmless
        for call in (lambda: engine.render(10), lambda: engine.note_on(0, 60, 100),
                     lambda: engine.message(0x90), lambda: engine.set_volume(0.5),
                     lambda: engine.mute_reverb(True)):
            with self.assertRaises(ValueError):
                call()
        with quavelox.Engine(BANK) as inside:
            pass
        self.assertTrue(inside.closed)


class Threads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.songs = SongFiles()

    @classmethod
    def tearDownClass(cls):
        cls.songs.dir.cleanup()

    def run_in_threads(self, jobs):
        results = [None] * len(jobs)
        errors = []

        def run(i):
            try:
                results[i] = jobs[i]()
            except BaseException as e:  # noqa: B036 - reported by the main thread
                errors.append(e)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]
        return results

    def test_first_renders_on_threads_of_a_fresh_interpreter_all_return(self):
        # Threads whose renders are the interpreter's first, with NumPy not imported before:
        # the arrays' first creation must not leave one thread holding the interpreter's lock
        # while it waits for another that waits for that lock.
        script = (
            "import sys, threading, quavelox\n"
            "out = [None] * 4\n"
            "def run(i): out[i] = quavelox.render(sys.argv[1], bank=sys.argv[2])\n"
            "ts = [threading.Thread(target=run, args=(i,)) for i in range(4)]\n"
            "[t.start() for t in ts]\n"
            "[t.join() for t in ts]\n"
            "print(all(o is not None and (o == out[0]).all() for o in out))\n"
        )
        for _ in range(5):
            try:
                done = subprocess.run([sys.executable, "-c", script, DEMO, BANK],
                                      capture_output=True, text=True, timeout=120)
            except subprocess.TimeoutExpired:
                self.fail("renders on four threads of a fresh interpreter never returned")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.strip(), "True")

    def test_songs_on_two_threads_equal_one_thread(self):
        jobs = [
            lambda: quavelox.render(self.songs.paths["dense"], bank=BANK),
            lambda: quavelox.render(DEMO, bank=BANK, reverb_gain=0.5, reverb_ms=40),
        ]
        alone = [job() for job in jobs]
        for _ in range(3):
            together = self.run_in_threads(jobs)
            for a, b in zip(alone, together):
                assert_same(self, a, b)

    def test_engines_on_two_threads_equal_one_thread(self):
        def play(channel, program):
            steps = [words(word(0xC0 | channel, program))]
            for key in range(48, 84, 3):
                steps += [words(word(0x90 | channel, key, 100)), 700,
                          words(word(0x80 | channel, key)), 300]
            return lambda: engine_render(steps)

        jobs = [play(0, 0), play(3, 48), play(9, 0)]
        alone = [job() for job in jobs]
        together = self.run_in_threads(jobs)
        for a, b in zip(alone, together):
            assert_same(self, a, b)


if __name__ == "__main__":
    unittest.main()
