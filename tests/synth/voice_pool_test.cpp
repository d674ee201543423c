// Voice finding, allocation with retrigger and stealing, release and reset.
#include <gtest/gtest.h>

#include "engine/exported_engine.h"
#include "synth/channel_state.h"
#include "synth/voice_pool.h"
#include "synth_fixture.h"

namespace {
// Checks how the pool picks, releases and clears voices, with Occupy writing voice fields directly
// instead of notes being played. AllocateVoice first releases a voice already playing the same
// channel and key, except on the drum channel, and then takes the first free voice or, with none
// free, the one of lowest priority. Occupy sets both state and active, since a voice in use has
// the two in step. The fixture empties the pool before each test, so voices a test doesn't occupy
// are free.
void Occupy(int i, uint8_t channel, uint8_t key, uint8_t state, uint8_t priority) {
  ExportedVoices().voices[i].channel = channel;
  ExportedVoices().voices[i].key = key;
  ExportedVoices().voices[i].state = state;
  ExportedVoices().voices[i].priority = priority;
  ExportedVoices().voices[i].active = 1;
}
}  // namespace

using VoicePoolTest = SynthTest;

TEST_F(VoicePoolTest, ChoosesFirstFreeElseLowestPriorityLowestNumber) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> priorities;  // voice -> priority; the rest are 254
    std::vector<int> freeVoices;
    int expected;
  };
  const Case cases[] = {
      {"lowest priority", {{7, 200}, {12, 201}}, {}, 7},
      {"equal priorities: lowest number", {{9, 100}, {5, 100}}, {}, 5},
      {"every priority 255: voice 0", {}, {}, 0},
      {"last voice", {{31, 3}}, {}, 31},
      {"a free voice beats any priority", {{3, 0}}, {20, 25}, 20},
  };
  for (const Case& c : cases) {
    ResetVoicePool(ExportedSynth());
    // Here every voice sits at 255, the top of uint8_t, so a search that only accepts a priority
    // below 255 would find nothing.
    bool all255 = c.priorities.empty() && c.freeVoices.empty();
    // Each voice holds its own number as key on channel 0, so none matches the channel 2, key 100
    // requested below and no retrigger alters a priority.
    for (int i = 0; i < kVoiceCount; ++i)
      Occupy(i, 0, uint8_t(i), kVoiceSounding, all255 ? 255 : 254);
    for (auto [voice, priority] : c.priorities)
      ExportedVoices().voices[voice].priority = priority;
    for (int voice : c.freeVoices) {
      ExportedVoices().voices[voice].state = kVoiceFree;
      ExportedVoices().voices[voice].active = 0;
    }
    EXPECT_EQ(AllocateVoice(ExportedVoices(), 2, 100), c.expected) << c.name;
    if (c.freeVoices.empty()) {
      // Taken over: freed at once and given the new channel.
      EXPECT_EQ(ExportedVoices().voices[c.expected].state, kVoiceFree) << c.name;
      EXPECT_EQ(ExportedVoices().voices[c.expected].channel, 2) << c.name;
    }
  }
}

TEST_F(VoicePoolTest, RetriggerReleasesOnlyTheFirstMatchAndItMayBeStolen) {
  // All busy at the same priority; voices 4 and 6 play channel 1 key 60 (a pool can hold two
  // when one was held and retriggered elsewhere).
  for (int i = 0; i < kVoiceCount; ++i)
    Occupy(i, 0, uint8_t(i), kVoiceSounding, 254);
  Occupy(4, 1, 60, kVoiceHeld, 254);
  Occupy(6, 1, 60, kVoiceSounding, 254);
  // Voice 4 is released (priority 244), which makes it the one taken over.
  EXPECT_EQ(AllocateVoice(ExportedVoices(), 1, 60), 4);
  // The returned number alone can't prove this: with voices 4 and 6 both down at 244, the tie
  // would still go to 4.
  EXPECT_EQ(ExportedVoices().voices[6].state, kVoiceSounding);
  EXPECT_EQ(ExportedVoices().voices[6].priority, 254);
}

TEST_F(VoicePoolTest, DrumChannelNeverRetriggers) {
  Occupy(0, kDrumChannel, 38, kVoiceSounding, 254);
  // Voice 0 plays the same drum key, yet the new hit takes voice 1, the first free one, and voice
  // 0 sounds on.
  EXPECT_EQ(AllocateVoice(ExportedVoices(), kDrumChannel, 38), 1);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceSounding);
}

TEST_F(VoicePoolTest, FindSkipsFreeAndReleasedVoices) {
  Occupy(2, 5, 70, kVoiceReleased, 244);
  Occupy(3, 5, 70, kVoiceHeld, 254);
  Occupy(4, 5, 70, kVoiceSounding, 254);
  // Voice 2 matches channel and key but is already released, so the search passes it; a held voice
  // still counts as playing.
  EXPECT_EQ(FindVoice(ExportedVoices(), 5, 70), 3);
  EXPECT_EQ(FindVoice(ExportedVoices(), 5, 71), kNoVoice);
  EXPECT_EQ(FindVoice(ExportedVoices(), 6, 70), kNoVoice);
  // Only state changes and active stays 1, so moving on to voice 4 shows that the search goes by
  // state.
  ExportedVoices().voices[3].state = kVoiceFree;
  EXPECT_EQ(FindVoice(ExportedVoices(), 5, 70), 4);
}

TEST_F(VoicePoolTest, ReleaseEntersReleaseStageWithPriorityWrapping) {
  Occupy(0, 0, 60, kVoiceSounding, 3);
  ExportedVoices().voices[0].envStage = kStageSustain;
  ExportedVoices().voices[0].envDb = -6.0f;
  // The level that goes with -6 dB, so the voice starts from a matching pair.
  ExportedVoices().voices[0].envLevel = 8211;
  ExportedVoices().voices[0].releaseStep = -0.5f;
  ReleaseVoice(ExportedVoices().voices[0]);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceReleased);
  EXPECT_EQ(ExportedVoices().voices[0].envStage, kStageRelease);
  EXPECT_EQ(ExportedVoices().voices[0].priority, 249);  // 3 - 10 modulo 256
  EXPECT_EQ(ExportedVoices().voices[0].envTicks, 32767);
  EXPECT_EQ(ExportedVoices().voices[0].envStep, -0.5f);
  EXPECT_EQ(ExportedVoices().voices[0].envDb, -6.0f);  // continues from the sustain's accumulator
  EXPECT_EQ(ExportedVoices().voices[0].envLevel, 8211);
}

TEST_F(VoicePoolTest, ResetFreesEveryVoiceAndKeepsFirstHalfFlags) {
  for (int i = 0; i < kVoiceCount; ++i) {
    Occupy(i, 3, 60, kVoiceSounding, 100);
    ExportedVoices().voices[i].step = 999;
    ExportedVoices().voices[i].lfoCounter = 7;
    // Set to 1 so that the last check can tell a kept flag from a cleared one; zeroing the whole
    // voice would fail there.
    ExportedVoices().voices[i].lfoFirstHalf = 1;
    ExportedVoices().voices[i].position = 12345;
    ExportedVoices().voices[i].envLevel = 500;
  }
  EXPECT_EQ(ActiveVoiceCount(ExportedEngine()), kVoiceCount);
  ResetVoicePool(ExportedSynth());
  EXPECT_EQ(ActiveVoiceCount(ExportedEngine()), 0);
  for (int i = 0; i < kVoiceCount; ++i) {
    EXPECT_EQ(ExportedVoices().voices[i].state, kVoiceFree);
    EXPECT_EQ(ExportedVoices().voices[i].channel, 0);
    EXPECT_EQ(ExportedVoices().voices[i].position, 0u);
    EXPECT_EQ(ExportedVoices().voices[i].envLevel, 0);
    EXPECT_EQ(ExportedVoices().voices[i].step, 0);
    EXPECT_EQ(ExportedVoices().voices[i].lfoCounter, 0);
    EXPECT_EQ(ExportedVoices().voices[i].lfoFirstHalf, 1);
  }
}
