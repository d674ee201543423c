// The parts of `quavelox live` that need no MIDI driver: the ring from the driver's thread, the
// parser of a driver's events, the note tracker's releases, the reset System Exclusive messages
// and the --dump lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "live/midi_names.h"
#include "live/midi_parser.h"
#include "live/midi_ring.h"
#include "live/note_tracker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the ring to exactly kCapacity with every push accepted, so no slot is held back to tell
// full from empty. Pushes beyond that are refused and counted, and the pops below find the old
// events unchanged: overflow loses the newest event, not the oldest.
TEST(MidiRing, KeepsOrderAndCountsWhatFindsItFull) {
  auto ring = std::make_unique<MidiRing>();
  for (size_t i = 0; i < MidiRing::kCapacity; ++i) {
    // Spreads the index over two data bytes so each event can be recognised when popped. Index 300
    // becomes 44 and 2, and the check below rebuilds it as 44 | 2 << 7 = 300 (the shift binds
    // tighter than the or).
    const uint8_t m[3] = {0x90, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(i >> 7)};
    ASSERT_TRUE(ring->Push(static_cast<double>(i), m, 3));
  }
  const uint8_t extra[3] = {0x80, 1, 2};
  EXPECT_FALSE(ring->Push(0, extra, 3));
  EXPECT_FALSE(ring->Push(0, extra, 3));
  // Taking the count also clears it: the two refused pushes are reported once, and the second call
  // finds 0.
  EXPECT_EQ(ring->TakeDropped(), 2u);
  EXPECT_EQ(ring->TakeDropped(), 0u);
  MidiEvent e;
  for (size_t i = 0; i < MidiRing::kCapacity; ++i) {
    ASSERT_TRUE(ring->Pop(&e));
    EXPECT_EQ(e.seconds, static_cast<double>(i));
    EXPECT_EQ(e.bytes[1] | e.bytes[2] << 7, static_cast<int>(i));
  }
  EXPECT_FALSE(ring->Pop(&e));
  // Room again after the consumer caught up, across the wrap.
  EXPECT_TRUE(ring->Push(1.5, extra, 3));
  ASSERT_TRUE(ring->Pop(&e));
  // The status byte tells the new event from a stale one, since the earlier events all began with
  // 0x90.
  EXPECT_EQ(e.bytes[0], 0x80);
}

// Covers a message longer than an event's storage. `length` reports the 300 bytes that arrived
// while `kept()` stops at kMidiEventBytes, so a reader must bound its access by `kept()` and not
// by `length`.
TEST(MidiRing, LongSystemExclusiveKeepsItsLengthAndFirstBytes) {
  auto ring = std::make_unique<MidiRing>();
  Bytes sysex(300, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  ASSERT_TRUE(ring->Push(0, sysex.data(), sysex.size()));
  MidiEvent e;
  ASSERT_TRUE(ring->Pop(&e));
  EXPECT_EQ(e.length, 300u);
  EXPECT_EQ(e.kept(), kMidiEventBytes);
  EXPECT_EQ(e.bytes[0], 0xF0);
  // The last byte kept is filler and not F7: the message is cut at its end, and its terminator is
  // lost with the tail.
  EXPECT_EQ(e.bytes[kMidiEventBytes - 1], 0x11);
}

// A System Exclusive message of `length` bytes, F0 ... F7 unless `ended` is false.
Bytes Sysex(size_t length, bool ended = true) {
  // `length` must be at least 1 for front() and back() to exist, and at least 2 for an ended
  // message, or F7 would overwrite F0.
  Bytes bytes(length, 0x11);
  bytes.front() = 0xF0;
  if (ended) bytes.back() = 0xF7;
  return bytes;
}

// A message as the ring keeps it: the bytes past kMidiEventBytes unknown (0xEE), but counted.
constexpr uint8_t kUnknown = 0xEE;
// A message of kMidiEventBytes or fewer comes back unchanged, because the loop then has nothing to
// visit.
Bytes AsKept(Bytes m) {
  for (size_t i = kMidiEventBytes; i < m.size(); ++i)
    m[i] = kUnknown;
  return m;
}

// `a` is taken by value, so the caller's message stays as it was while the copy grows.
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the parser's table. The two counts default to 0, so a row that leaves them out still
// asserts that nothing was counted as dropped.
struct ParseCase {
  const char* name;
  std::vector<Bytes> events;  // each parsed on its own, in order
  std::vector<Bytes> messages;
  uint32_t unendedSysex = 0;
  uint32_t incomplete = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a case fails,
// in place of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// The messages in the ring, as AsKept shows them.
std::vector<Bytes> Drain(MidiRing* ring, double seconds) {
  std::vector<Bytes> messages;
  MidiEvent e;
  while (ring->Pop(&e)) {
    // Each message carries the time passed in with its event, also when several messages came from
    // one event.
    EXPECT_EQ(e.seconds, seconds);
    Bytes m(e.bytes, e.bytes + e.kept());
    // Pads the kept bytes with kUnknown up to the counted length, the same form AsKept gives the
    // expected messages, so one comparison checks content and length together.
    m.resize(e.length, kUnknown);
    messages.push_back(m);
  }
  return messages;
}

class MidiParserCases : public ::testing::TestWithParam<ParseCase> {};

// Each event gets its own ParseMidiEvent call, but all share one ring that is drained after the
// last. Running status or a half-read message leaking from one call to the next would therefore
// show up as extra or altered messages.
TEST_P(MidiParserCases, DeliversEachWholeMessageAndCountsWhatItDrops) {
  const ParseCase& c = GetParam();
  auto ring = std::make_unique<MidiRing>();
  MidiEventDrops total;
  for (const Bytes& event : c.events) {
    const MidiEventDrops drops = ParseMidiEvent(event.data(), event.size(), 2.5, ring.get());
    total.unendedSysex += drops.unendedSysex;
    total.incomplete += drops.incomplete;
  }
  EXPECT_EQ(Drain(ring.get(), 2.5), c.messages);
  EXPECT_EQ(total.unendedSysex, c.unendedSysex);
  EXPECT_EQ(total.incomplete, c.incomplete);
  // The ring counts its own refusals apart from the parser's. Zero here means a missing message
  // was the parser's decision and not a full ring.
  EXPECT_EQ(ring->TakeDropped(), 0u);
}

// After the name, events and messages, a row gives the unended SysEx count, then the incomplete
// count. A run of stray data bytes counts once: 60, 100, 62 before a status adds 1, not 3.
// Real-time bytes come out ahead of the message they interrupt, as that one is not complete yet:
// 90 60 FA 100 yields FA, then 90 60 100.
INSTANTIATE_TEST_SUITE_P(
    Events, MidiParserCases,
    ::testing::Values(
        ParseCase{"OneNote", {{0x90, 60, 100}}, {{0x90, 60, 100}}},
        ParseCase{"RunningStatusWithinAnEvent",
                  {{0x90, 60, 100, 62, 100, 64, 0}},
                  {{0x90, 60, 100}, {0x90, 62, 100}, {0x90, 64, 0}}},
        ParseCase{"ProgramAndChannelPressureTakeOneDataByte",
                  {{0xC0, 5, 6, 0xD1, 64, 65}},
                  {{0xC0, 5}, {0xC0, 6}, {0xD1, 64}, {0xD1, 65}}},
        ParseCase{"SeveralMessagesInOneEvent",
                  {{0xB0, 7, 100, 0xE0, 0, 64, 0xA2, 60, 9, 0x80, 60, 0}},
                  {{0xB0, 7, 100}, {0xE0, 0, 64}, {0xA2, 60, 9}, {0x80, 60, 0}}},
        ParseCase{"NoRunningStatusFromTheEventBefore",
                  {{0x90, 60, 100}, {62, 100}},
                  {{0x90, 60, 100}},
                  0,
                  1},
        ParseCase{"DataBytesBeforeAnyStatusAreOneRun",
                  {{60, 100, 62, 0x90, 64, 100}},
                  {{0x90, 64, 100}},
                  0,
                  1},
        ParseCase{"MessageCutShortByTheEventsEnd",
                  {{0x90, 60}, {0xB0}, {0x90, 60, 100, 62}},
                  {{0x90, 60, 100}},
                  0,
                  3},
        ParseCase{
            "MessageCutShortByAStatusByte", {{0x90, 60, 0xB0, 7, 100}}, {{0xB0, 7, 100}}, 0, 1},
        ParseCase{"SysexWhole",
                  {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF0, 0xF7}},
                  {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF0, 0xF7}}},
        ParseCase{"SysexAndMessagesInOneEvent",
                  {{0x90, 60, 100, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x80, 60, 0}},
                  {{0x90, 60, 100}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x80, 60, 0}}},
        ParseCase{"UnendedSysexIsDroppedAndTheNextEventDelivered",
                  {{0xF0, 0x01, 0x02}, {0x90, 60, 100}},
                  {{0x90, 60, 100}},
                  1},
        // RtMidi's ALSA input hands over an unended SysEx event joined to the event after it.
        ParseCase{"SysexCutShortByAStatusByte",
                  {{0xF0, 0x01, 0x02, 0x90, 60, 100}, {0xF0, 0x01, 0xF0, 0x7E, 0x7F, 0xF7}},
                  {{0x90, 60, 100}, {0xF0, 0x7E, 0x7F, 0xF7}},
                  2},
        ParseCase{"SysexTailWithoutItsStartIsOneRun",
                  {{0x01, 0x02, 0xF7, 0x03, 0x90, 60, 100}, {0xF7}},
                  {{0x90, 60, 100}},
                  0,
                  2},
        ParseCase{"EndOfSysexClearsTheRunningStatus",
                  {{0x90, 60, 100, 0xF7, 62, 100}},
                  {{0x90, 60, 100}},
                  0,
                  1},
        ParseCase{
            "RealTimeInsideMessagesStandsAlone",
            {{0x90, 60, 0xFA, 100, 62, 0xFC, 100}, {0xF0, 0x7E, 0xFB, 0x7F, 0xF7}},
            {{0xFA}, {0x90, 60, 100}, {0xFC}, {0x90, 62, 100}, {0xFB}, {0xF0, 0x7E, 0x7F, 0xF7}}},
        ParseCase{"ClockAndActiveSensingAreDroppedUncounted",
                  {{0xF8}, {0xFE}, {0x90, 0xF8, 60, 0xFE, 100}},
                  {{0x90, 60, 100}}},
        ParseCase{"SystemResetAndTheUndefinedRealTimeBytesAreKept",
                  {{0xFF}, {0xF9, 0xFD}},
                  {{0xFF}, {0xF9}, {0xFD}}},
        ParseCase{"SystemCommonLengths",
                  {{0xF1, 0x12, 0xF2, 0x01, 0x02, 0xF3, 0x05, 0xF6}},
                  {{0xF1, 0x12}, {0xF2, 0x01, 0x02}, {0xF3, 0x05}, {0xF6}}},
        ParseCase{"SystemCommonEndsTheRunningStatus",
                  {{0x90, 60, 100, 0xF6, 62, 100}, {0xF3, 5, 6}},
                  {{0x90, 60, 100}, {0xF6}, {0xF3, 5}},
                  0,
                  2},
        ParseCase{"UndefinedSystemCommonTakesNoData", {{0xF4, 0x01, 0xF5}}, {{0xF4}, {0xF5}}, 0, 1},
        ParseCase{"SystemCommonCutShort", {{0xF2, 0x01}, {0xF1}}, {}, 0, 2},
        ParseCase{"LongSysexKeepsItsFirstBytesAndLength",
                  {Sysex(300), Join(Sysex(500, false), {0x90, 60, 100})},
                  {AsKept(Sysex(300)), {0x90, 60, 100}},
                  1},
        ParseCase{"EmptyEvent", {{}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the bytes, what comes out is MIDI: each message starts with a status byte and has that
// status's length, a System Exclusive message ends in F7 with only data bytes between, and no
// message is a clock or active sensing.
TEST(MidiParser, WhateverTheBytesEveryMessageIsWhole) {
  // The fixed seed makes each run produce the same events, so a failure can be repeated.
  std::mt19937 random(7);
  auto ring = std::make_unique<MidiRing>();
  MidiEvent e;
  size_t messages = 0;
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 23, so empty events are included. About two bytes in three are data
    // bytes, which lets many messages complete while status bytes still interrupt others.
    Bytes event(random() % 24);
    for (uint8_t& b : event)
      b = static_cast<uint8_t>(random() % 3 ? random() % 0x80 : 0x80 + random() % 0x80);
    ParseMidiEvent(event.data(), event.size(), 0, ring.get());
    while (ring->Pop(&e)) {
      ++messages;
      const uint8_t status = e.bytes[0];
      ASSERT_GE(status, 0x80);
      ASSERT_NE(status, 0xF7);
      ASSERT_NE(status, 0xF8);
      ASSERT_NE(status, 0xFE);
      // Length 1 stands for the statuses not singled out below: F4 to F6, F9 to FD and FF.
      size_t length = 1;
      // The mask folds 0xC0 to 0xDF together: 0xD1 & 0xE0 is 0xC0, so program change and channel
      // pressure have 2 bytes. 0xE0 & 0xE0 stays 0xE0, so pitch bend has 3.
      if (status < 0xF0) length = (status & 0xE0) == 0xC0 ? 2 : 3;
      if (status == 0xF1 || status == 0xF3) length = 2;
      if (status == 0xF2) length = 3;
      if (status == 0xF0) {
        ASSERT_GE(e.length, 2u);
        ASSERT_LE(e.length, event.size());
        // This holds only while kMidiEventBytes is at least 23, the longest event made here; a
        // smaller store would cut F7 off.
        ASSERT_EQ(e.bytes[e.kept() - 1], 0xF7);
        for (size_t i = 1; i + 1 < e.kept(); ++i)
          ASSERT_LT(e.bytes[i], 0x80);
        continue;
      }
      ASSERT_EQ(e.length, length) << DescribeMidi(e.bytes, e.kept());
      for (size_t i = 1; i < length; ++i)
        ASSERT_LT(e.bytes[i], 0x80);
    }
  }
  // Asks for more than one message per round on average, since a parser that dropped everything
  // would pass the checks in the loop without running them.
  EXPECT_GT(messages, 20000u);
}

// The words a tracker sends, as (status, data1, data2) triples.
struct Recorder {
  std::vector<Bytes> words;
  // The word holds the status in its low byte and the data bytes above it: 0x643C90 is recorded as
  // 90 3C 64. The function is static so it can be passed as a plain function pointer, with the
  // recorder travelling in `self`.
  static void Send(uint32_t word, void* self) {
    static_cast<Recorder*>(self)->words.push_back({static_cast<uint8_t>(word),
                                                   static_cast<uint8_t>(word >> 8),
                                                   static_cast<uint8_t>(word >> 16)});
  }
};

struct TrackerCase {
  const char* name;
  std::vector<Bytes> in;        // channel messages from the player
  std::vector<Bytes> released;  // what the tracker adds after the last one, in order
};

void PrintTo(const TrackerCase& c, std::ostream* os) {
  *os << c.name;
}

class NoteTrackerCases : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(NoteTrackerCases, PassesEverythingOnAndReleasesWhatTheMessageEnds) {
  const TrackerCase& c = GetParam();
  Recorder r;
  // The tracker calls back into `r` through this pointer, so `r` is declared first and outlives
  // it.
  NoteTracker tracker(Recorder::Send, &r);
  for (const Bytes& m : c.in)
    tracker.Channel(m[0], m[1], m[2]);
  // Every message went through as it came, each before what it caused.
  std::vector<Bytes> expected = c.in;
  // The releases are expected after the whole input, so in each row only the last message may
  // cause any. An earlier one that did would put its releases between the inputs and fail the
  // comparison.
  expected.insert(expected.end(), c.released.begin(), c.released.end());
  EXPECT_EQ(r.words, expected);
}

// In the row where the pedal stays down, key 60 was already let go and gets no second note-off;
// key 62 does. The pedal then goes to 0 and back to 127, although the player had sent 100, so the
// tracker restores down or up and not the exact value.
INSTANTIATE_TEST_SUITE_P(
    Messages, NoteTrackerCases,
    ::testing::Values(
        TrackerCase{"AllNotesOffReleasesTheHeldKeysOfItsChannel",
                    {{0x90, 60, 100}, {0x90, 64, 90}, {0x91, 67, 80}, {0xB0, 123, 0}},
                    {{0x80, 60, 0}, {0x80, 64, 0}}},
        TrackerCase{"KeysLetGoOrPlayedAtVelocityZeroAreNotReleasedAgain",
                    {{0x92, 60, 100},
                     {0x92, 62, 100},
                     {0x92, 64, 100},
                     {0x82, 60, 0},
                     {0x92, 62, 0},
                     {0xB2, 123, 0}},
                    {{0x82, 64, 0}}},
        TrackerCase{
            "AllNotesOffLeavesThePedalsNotes",
            {{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 0}, {0x90, 62, 100}, {0xB0, 123, 0}},
            {{0x80, 62, 0}}},
        TrackerCase{
            "AllSoundOffEndsThePedalsNotesAndKeepsThePedalDown",
            {{0x93, 60, 100}, {0xB3, 64, 100}, {0x83, 60, 0}, {0x93, 62, 100}, {0xB3, 120, 0}},
            {{0x83, 62, 0}, {0xB3, 64, 0}, {0xB3, 64, 127}}},
        TrackerCase{"AllSoundOffWithThePedalUpOnlyReleasesKeys",
                    {{0x90, 60, 100}, {0xB0, 64, 127}, {0xB0, 64, 0}, {0xB0, 120, 0}},
                    {{0x80, 60, 0}}},
        TrackerCase{"ResetControllersLetsThePedalUp",
                    {{0x90, 60, 100}, {0xB0, 64, 127}, {0xB0, 121, 0}, {0xB0, 120, 0}},
                    {{0x80, 60, 0}}},
        TrackerCase{"ModeChangesEndNotesAsAllNotesOffDoes",
                    {{0x95, 70, 1}, {0xB5, 126, 1}},
                    {{0x85, 70, 0}}},
        TrackerCase{"OtherControllersReleaseNothing",
                    {{0x90, 60, 100}, {0xB0, 7, 100}, {0xB0, 122, 0}, {0xE0, 0, 64}},
                    {}},
        TrackerCase{
            "AllNotesOffOnAQuietChannelAddsNothing", {{0x90, 60, 100}, {0xB1, 123, 0}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoteTracker, ResetReleasesEveryChannelAndRestoresItsPowerOnState) {
  Recorder r;
  NoteTracker tracker(Recorder::Send, &r);
  tracker.Channel(0x90, 60, 100);
  tracker.Channel(0x9F, 40, 100);
  tracker.Channel(0xBF, 64, 127);
  r.words.clear();
  tracker.Reset();
  std::vector<Bytes> expected;
  // Channels go in ascending order, and a channel's held keys are released before its controllers
  // are set. The five messages after that go to all 16 channels, used or not. Data bytes 0, 64
  // centre the bend: 64 << 7 is 8192, the middle of 0 to 16383.
  for (uint8_t ch = 0; ch < 16; ++ch) {
    if (ch == 0) expected.push_back({0x80, 60, 0});
    if (ch == 15) expected.push_back({0x8F, 40, 0});
    expected.push_back({static_cast<uint8_t>(0xB0 | ch), 64, 0});
    expected.push_back({static_cast<uint8_t>(0xB0 | ch), 121, 0});
    expected.push_back({static_cast<uint8_t>(0xB0 | ch), 11, 127});
    expected.push_back({static_cast<uint8_t>(0xC0 | ch), 0, 0});
    expected.push_back({static_cast<uint8_t>(0xE0 | ch), 0, 64});
  }
  EXPECT_EQ(r.words, expected);
  EXPECT_EQ(tracker.HeldKeys(), 0);
  // Nothing is left to release afterwards.
  r.words.clear();
  // Reset must also forget the pedal held on channel 16, or this call would send another pedal-up.
  tracker.ReleaseAll();
  EXPECT_TRUE(r.words.empty());
}

TEST(NoteTracker, ReleaseAllEndsKeysAndPedalsOnEveryChannel) {
  Recorder r;
  NoteTracker tracker(Recorder::Send, &r);
  tracker.Channel(0x90, 60, 100);
  tracker.Channel(0x94, 61, 100);
  tracker.Channel(0xB4, 64, 127);
  tracker.Channel(0x99, 36, 100);  // drums
  // Counts keys over all channels; the pedal held on channel 5 adds nothing.
  EXPECT_EQ(tracker.HeldKeys(), 3);
  r.words.clear();
  tracker.ReleaseAll();
  // Pedal-up goes just to the channel whose pedal is down, after its key, unlike Reset, which
  // sends it to every channel.
  EXPECT_EQ(r.words,
            (std::vector<Bytes>{{0x80, 60, 0}, {0x84, 61, 0}, {0xB4, 64, 0}, {0x89, 36, 0}}));
  EXPECT_EQ(tracker.HeldKeys(), 0);
}

struct ResetCase {
  Bytes bytes;
  MidiReset reset;
};

TEST(MidiNames, RecognisesTheResetsAndNothingLikeThem) {
  // Near misses sit beside the accepted messages. In both 11-byte entries the five bytes before F7
  // add up to a multiple of 128 (256 and 384), so the second is refused for its 0x7F value and not
  // for a bad sum. The last entry shows that one extra byte before F7 is enough to refuse a
  // message.
  const ResetCase cases[] = {
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, MidiReset::kGeneralMidi},
      {{0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7}, MidiReset::kGeneralMidi},  // a device number
      {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, MidiReset::kGeneralMidi2},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, MidiReset::kNone},  // GM off
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, MidiReset::kRolandGs},
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42, 0xF7}, MidiReset::kNone},
      {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, MidiReset::kYamahaXg},
      {{0xF0, 0x43, 0x20, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, MidiReset::kNone},  // a dump
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01}, MidiReset::kNone},                          // cut short
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7}, MidiReset::kNone},
  };
  for (const ResetCase& c : cases)
    EXPECT_EQ(ResetOf(c.bytes.data(), c.bytes.size()), c.reset)
        << DescribeMidi(c.bytes.data(), c.bytes.size());
}

TEST(MidiNames, DumpLinesShowTimeBytesAndName) {
  struct Case {
    Bytes bytes;
    const char* line;
  };
  // Time is right-aligned to 10 characters and the bytes are padded to the width of three, so
  // names line up for short messages; longer ones push the name right. Channels print from 1, so
  // 9F is channel 16. Bend is shown relative to its centre: 7F 7F is 16383 - 8192 = 8191.
  const Case cases[] = {
      {{0x90, 0x3C, 0x64}, "     1.250 90 3C 64  note-on ch 1 key 60 vel 100"},
      {{0x9F, 0x24, 0x00}, "     1.250 9F 24 00  note-on ch 16 key 36 vel 0 (off)"},
      {{0x81, 0x3C, 0x40}, "     1.250 81 3C 40  note-off ch 2 key 60 vel 64"},
      {{0xB0, 0x07, 0x64}, "     1.250 B0 07 64  control ch 1 cc 7 value 100 (volume)"},
      {{0xB0, 0x7B, 0x00}, "     1.250 B0 7B 00  control ch 1 cc 123 value 0 (all notes off)"},
      {{0xB0, 0x15, 0x01}, "     1.250 B0 15 01  control ch 1 cc 21 value 1"},
      {{0xC2, 0x13}, "     1.250 C2 13     program ch 3 program 19"},
      {{0xE0, 0x00, 0x40}, "     1.250 E0 00 40  pitch bend ch 1 value 0"},
      {{0xE0, 0x7F, 0x7F}, "     1.250 E0 7F 7F  pitch bend ch 1 value 8191"},
      {{0xE0, 0x00, 0x00}, "     1.250 E0 00 00  pitch bend ch 1 value -8192"},
      {{0xD0, 0x50}, "     1.250 D0 50     channel pressure ch 1 value 80"},
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
       "     1.250 F0 7E 7F 09 01 F7  sysex GM reset (6 bytes)"},
      {{0xFA}, "     1.250 FA        start"},
      {{0xFF}, "     1.250 FF        system reset"},
  };
  // Passes the same size as bytes available and as full length, so no line is marked as cut.
  for (const Case& c : cases)
    EXPECT_EQ(DumpLine(1.25, c.bytes.data(), c.bytes.size(), c.bytes.size()), c.line);
  // Three bytes are at hand of a message 400 long: the dots mark the cut, and the name gives the
  // full length.
  const Bytes cut = {0xF0, 0x43, 0x10};
  EXPECT_EQ(DumpLine(0, cut.data(), 3, 400), "     0.000 F0 43 10 ...  sysex (400 bytes)");
}

}  // namespace
