// `quavelox live` on a JACK server in freewheel mode, where every cycle runs however loaded the
// machine is and none is late: a sender plays a phrase at chosen frames into the tool and a
// recorder takes what comes out, so the results are exact. At 22,050 Hz the recording is, sample
// for sample, the embedding engine's render of the same messages at the same frames, the note
// tracker's releases included (all notes off with the pedal down, all sound off, a mode message,
// a GM reset). At 48,000 Hz each note sounds at its pitch, in order, within a block and the
// converter's delay of its frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/render_session.h"
#include "live/note_tracker.h"
#include "tool/live/jack_test_client.h"
#include "tool/live/live_session.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Note {
  uint64_t frame;  // after the sender's base
  Bytes bytes;
};

// Runs the tool on the fixture server at `rate`, plays `phrase` in freewheel mode and returns
// the left channel from the base on, `length` frames.
struct Played {
  std::vector<float> left;
  std::vector<SentMessage> sent;
  uint64_t base = 0;         // the sender's base, in server frames
  uint64_t recordStart = 0;  // the recording's first frame
};

void Play(uint32_t rate, const std::vector<Note>& phrase, uint64_t length, Played* out) {
  setenv("JACK_DEFAULT_SERVER", FixtureServer(rate).c_str(), 1);
  LiveSession live;
  live.Start({"--midi-driver", "jack", "--audio-driver", "jack", "--dump"});
  ASSERT_TRUE(live.WaitFor("MIDI in: quavelox:midi_in")) << live.Err();
  JackTestClient sender(0), recorder(30.0);
  std::string error;
  ASSERT_TRUE(sender.Open("sender", &error)) << error;
  ASSERT_TRUE(recorder.Open("recorder", &error)) << error;
  ASSERT_EQ(recorder.SampleRate(), rate);
  ASSERT_TRUE(sender.Connect(sender.MidiOut(), "quavelox:midi_in"));
  ASSERT_TRUE(recorder.Connect("quavelox:out_left", recorder.InLeft()));
  ASSERT_TRUE(recorder.Connect("quavelox:out_right", recorder.InRight()));
  for (const Note& n : phrase)
    sender.SendAt(n.bytes, n.frame);
  recorder.Record();
  ASSERT_TRUE(sender.Freewheel(true));
  // Freewheeling runs far faster than real time; the recording's room is the bound.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit &&
         (sender.Base() == JackTestClient::kNoBase ||
          recorder.Recorded() < sender.Base() - recorder.RecordStart() + length)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sender.Freewheel(false);
  ASSERT_NE(sender.Base(), JackTestClient::kNoBase) << "the server never freewheeled";
  out->base = sender.Base();
  out->recordStart = recorder.RecordStart();
  const std::vector<float> all = recorder.Left();
  ASSERT_GE(all.size(), out->base - out->recordStart + length) << "the recording ran out";
  ASSERT_LT(out->base, out->recordStart + recorder.Recorded());
  // No cycle is missed in freewheel mode: the recording has no hole from the base on.
  const uint64_t hole = recorder.FirstHole();
  ASSERT_TRUE(hole == JackTestClient::kNoHole || hole < out->base - out->recordStart)
      << "a hole at " << hole;
  out->left.assign(all.begin() + static_cast<long>(out->base - out->recordStart),
                   all.begin() + static_cast<long>(out->base - out->recordStart + length));
  out->sent = sender.Sent();
  EXPECT_EQ(live.Stop(), 0) << live.Err();
  EXPECT_EQ(DumpedBytes(live.Out()).size(), phrase.size()) << live.Out();
}

// The engine's render of `phrase` through the tool's note tracker, from `zero` frames before the
// base: the tool's engine starts at one of the server's cycles, so its 32-frame grid is the
// cycles' own (the server's period is a multiple of 32).
std::vector<int16_t> Reference(const std::string& bank, const std::vector<Note>& phrase,
                               uint64_t zero, uint64_t length) {
  RenderSession session;
  std::string error;
  EXPECT_TRUE(session.Open(bank, &error)) << error;
  NoteTracker tracker([](uint32_t word, void* s) { static_cast<RenderSession*>(s)->Message(word); },
                      &session);
  std::vector<int16_t> all(2 * (zero + length));
  uint64_t at = 0;
  for (const Note& n : phrase) {
    session.Render(static_cast<uint32_t>(zero + n.frame - at), all.data() + 2 * at);
    at = zero + n.frame;
    if (n.bytes[0] == 0xF0) {
      tracker.Reset();
    } else {
      tracker.Channel(n.bytes[0], n.bytes[1], n.bytes.size() > 2 ? n.bytes[2] : 0);
    }
  }
  session.Render(static_cast<uint32_t>(zero + length - at), all.data() + 2 * at);
  std::vector<int16_t> left(length);
  for (uint64_t i = 0; i < length; ++i)
    left[i] = all[2 * (zero + i)];
  return left;
}

struct PhraseCase {
  const char* name;
  std::vector<Note> phrase;
};

void PrintTo(const PhraseCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveFreewheel : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(LiveFreewheel, AtTheEnginesRateTheRecordingIsTheEnginesRender) {
  const std::vector<Note>& phrase = GetParam().phrase;
  const uint64_t length = phrase.back().frame + 22050;
  Played played;
  ASSERT_NO_FATAL_FAILURE(Play(22050, phrase, length, &played));
  for (size_t i = 0; i < played.sent.size(); ++i)
    ASSERT_EQ(played.sent[i].frame, played.base + phrase[i].frame) << "message " << i;
  LiveSession bank;  // the same sine bank the tool played
  const std::vector<int16_t> expected =
      Reference(bank.dir.File("bank"), phrase, played.base - played.recordStart, length);
  ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 1000) << "the phrase is silent";
  size_t first = length;
  for (size_t i = 0; i < length && first == length; ++i) {
    if (std::lrintf(played.left[i] * 32768.0f) != expected[i]) first = i;
  }
  EXPECT_EQ(first, length) << "the recording first differs at frame " << first
                           << " after the base: " << played.left[first] * 32768.0f << " for "
                           << expected[first];
}

INSTANTIATE_TEST_SUITE_P(Phrases, LiveFreewheel,
                         ::testing::Values(PhraseCase{"NotesAnywhereInTheirPeriods",
                                                      {{100, {0x90, 60, 100}},
                                                       {1237, {0x90, 64, 90}},
                                                       {3001, {0x80, 60, 0}},
                                                       {3002, {0xB0, 7, 80}},
                                                       {5555, {0x90, 67, 110}},
                                                       {8000, {0xE0, 0, 80}},
                                                       {9000, {0x80, 64, 0}},
                                                       {9031, {0x80, 67, 0}}}},
                                           PhraseCase{"AllNotesOffWithThePedalDown",
                                                      {{300, {0x90, 57, 100}},
                                                       {700, {0xB0, 64, 127}},
                                                       {900, {0x90, 69, 100}},
                                                       {1100, {0x80, 69, 0}},
                                                       {4000, {0xB0, 123, 0}},
                                                       {9000, {0xB0, 64, 0}}}},
                                           PhraseCase{"AllSoundOffAndAModeMessage",
                                                      {{300, {0x90, 57, 100}},
                                                       {310, {0x91, 64, 100}},
                                                       {333, {0xB0, 64, 127}},
                                                       {4000, {0xB0, 120, 0}},
                                                       {4500, {0x91, 69, 100}},
                                                       {7000, {0xB1, 126, 1}}}},
                                           PhraseCase{"AGmResetReleasesEverything",
                                                      {{100, {0xC0, 19}},
                                                       {300, {0x90, 57, 100}},
                                                       {310, {0x99, 36, 100}},
                                                       {333, {0xB0, 64, 127}},
                                                       {5000, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                                                       {8000, {0x90, 60, 100}},
                                                       {9000, {0x80, 60, 0}}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where sound starts after quiet: the first sample past `threshold` after 50 ms below it.
std::vector<size_t> Starts(const std::vector<float>& s, uint32_t rate, float threshold) {
  std::vector<size_t> starts;
  size_t quiet = rate;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) < threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= rate / 20) starts.push_back(i);
    quiet = 0;
  }
  return starts;
}

TEST(LiveFreewheel, AtAServersRateEachNoteSoundsAtItsPitchWhereTheBlockGridPutsIt) {
  constexpr uint32_t kRate = 48000;
  std::vector<Note> phrase;
  const int keys[] = {60, 64, 67, 72, 69, 57, 62, 65};
  for (size_t i = 0; i < std::size(keys); ++i) {
    // A quarter of a second apart, at offsets all over a 256-frame period.
    const uint64_t on = kRate / 4 + i * kRate / 4 + i * 37;
    phrase.push_back({on, {0x90, static_cast<uint8_t>(keys[i]), 100}});
    phrase.push_back({on + kRate / 8, {0x80, static_cast<uint8_t>(keys[i]), 0}});
  }
  Played played;
  ASSERT_NO_FATAL_FAILURE(Play(kRate, phrase, phrase.back().frame + kRate / 2, &played));
  // The sine bank's attack at the engine's rate: where its note passes the threshold.
  LiveSession bank;
  const std::vector<int16_t> own =
      Reference(bank.dir.File("bank"), {{0, {0x90, 60, 100}}}, 0, 2000);
  size_t attackFrames = 0;
  while (attackFrames < own.size() && std::abs(own[attackFrames]) < 0.01 * 32768)
    ++attackFrames;
  const double attack = attackFrames / 22050.0;
  const std::vector<size_t> starts = Starts(played.left, kRate, 0.01f);
  ASSERT_EQ(starts.size(), std::size(keys));
  for (size_t i = 0; i < starts.size(); ++i) {
    const double late =
        (static_cast<double>(starts[i]) - static_cast<double>(phrase[2 * i].frame)) / kRate -
        attack;
    // The engine takes a message at its first block boundary (1.45 ms at most) and the converter
    // passes it on within 2.3 ms.
    EXPECT_GE(late, 0.0) << "note " << i;
    EXPECT_LT(late, 0.00145 + 0.0023) << "note " << i;
    const double f = StrongestFrequency(played.left, kRate, starts[i] + kRate / 50, kRate / 10);
    EXPECT_LT(std::fabs(Semitones(f, SineFrequency(keys[i]))), 0.15) << "note " << i << ": " << f;
  }
}

}  // namespace
