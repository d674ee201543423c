// Voice finding, allocation with retrigger and stealing, release and reset.
#include <gtest/gtest.h>

#include "synth/channel_state.h"
#include "synth/voice_pool.h"
#include "synth_fixture.h"

namespace {
// Sets just what the pool searches by. State and active flag have to agree, so callers that free a
// voice by hand clear both.
void Occupy(int i, uint8_t channel, uint8_t key, uint8_t state, uint8_t priority) {
  voicePool.voices[i].channel = channel;
  voicePool.voices[i].key = key;
  voicePool.voices[i].state = state;
  voicePool.voices[i].priority = priority;
  voicePool.voiceActive[i] = 1;
}
}  // namespace

using VoicePoolTest = SynthTest;

// Each case fills the whole pool, then lowers some priorities or frees some voices before
// allocating.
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
    ResetVoicePool();
    // A case that lists nothing stands for the pool with every priority at 255, where no voice is
    // below the maximum and one must still be chosen.
    bool all255 = c.priorities.empty() && c.freeVoices.empty();
    for (int i = 0; i < kVoiceCount; ++i)
      Occupy(i, 0, uint8_t(i), kVoiceSounding, all255 ? 255 : 254);
    for (auto [voice, priority] : c.priorities)
      voicePool.voices[voice].priority = priority;
    for (int voice : c.freeVoices) {
      voicePool.voices[voice].state = kVoiceFree;
      voicePool.voiceActive[voice] = 0;
    }
    // All voices are on channel 0, so this note matches none of them and no retrigger disturbs the
    // choice.
    EXPECT_EQ(AllocateVoice(2, 100), c.expected) << c.name;
    if (c.freeVoices.empty()) {
      // Taken over: freed at once and given the new channel.
      EXPECT_EQ(voicePool.voices[c.expected].state, kVoiceFree) << c.name;
      EXPECT_EQ(voicePool.voices[c.expected].channel, 2) << c.name;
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
  EXPECT_EQ(AllocateVoice(1, 60), 4);
  // The search stops at its first match, so the second voice on the same key keeps sounding at its
  // old priority.
  EXPECT_EQ(voicePool.voices[6].state, kVoiceSounding);
  EXPECT_EQ(voicePool.voices[6].priority, 254);
}

TEST_F(VoicePoolTest, DrumChannelNeverRetriggers) {
  Occupy(0, kDrumChannel, 38, kVoiceSounding, 254);
  // The same drum key is already sounding in voice 0, yet the first free voice is taken and the
  // old one rings on.
  EXPECT_EQ(AllocateVoice(kDrumChannel, 38), 1);
  EXPECT_EQ(voicePool.voices[0].state, kVoiceSounding);
}

TEST_F(VoicePoolTest, FindSkipsFreeAndReleasedVoices) {
  Occupy(2, 5, 70, kVoiceReleased, 244);
  Occupy(3, 5, 70, kVoiceHeld, 254);
  Occupy(4, 5, 70, kVoiceSounding, 254);
  // Voice 2 has the lowest number but is released, so it no longer counts as playing the key; a
  // held voice still does.
  EXPECT_EQ(FindVoice(5, 70), 3);
  EXPECT_EQ(FindVoice(5, 71), kNoVoice);
  EXPECT_EQ(FindVoice(6, 70), kNoVoice);
  // With voice 3 freed, the search has to go on to the next voice with the same key, though
  // channel and key are still stored in 3.
  voicePool.voices[3].state = kVoiceFree;
  EXPECT_EQ(FindVoice(5, 70), 4);
}

// Release sets up the new stage but does not tick it: level and decibels stay put until the next
// envelope tick, which would take this voice from -6 to -6.5 dB.
TEST_F(VoicePoolTest, ReleaseEntersReleaseStageWithPriorityWrapping) {
  Occupy(0, 0, 60, kVoiceSounding, 3);
  voicePool.voices[0].envStage = kStageSustain;
  voicePool.voices[0].envDb = -6.0f;
  voicePool.voices[0].envLevel = 8211;
  voicePool.voices[0].releaseStep = -0.5f;
  ReleaseVoice(0);
  EXPECT_EQ(voicePool.voices[0].state, kVoiceReleased);
  EXPECT_EQ(voicePool.voices[0].envStage, kStageRelease);
  EXPECT_EQ(voicePool.voices[0].priority, 249);  // 3 - 10 modulo 256
  EXPECT_EQ(voicePool.voices[0].envTicks, 32767);
  EXPECT_EQ(voicePool.voices[0].envStep, -0.5f);
  EXPECT_EQ(voicePool.voices[0].envDb, -6.0f);  // continues from the sustain's accumulator
  EXPECT_EQ(voicePool.voices[0].envLevel, 8211);
}

// Every voice is filled with non-zero values first, so that each zero checked afterwards must come
// from the reset.
TEST_F(VoicePoolTest, ResetFreesEveryVoiceAndKeepsFirstHalfFlags) {
  for (int i = 0; i < kVoiceCount; ++i) {
    Occupy(i, 3, 60, kVoiceSounding, 100);
    voicePool.voiceStep[i] = 999;
    voicePool.lfoCounter[i] = 7;
    voicePool.lfoFirstHalf[i] = 1;
    voicePool.voices[i].position = 12345;
    voicePool.voices[i].envLevel = 500;
  }
  EXPECT_EQ(ActiveVoiceCount(), kVoiceCount);
  ResetVoicePool();
  EXPECT_EQ(ActiveVoiceCount(), 0);
  for (int i = 0; i < kVoiceCount; ++i) {
    EXPECT_EQ(voicePool.voices[i].state, kVoiceFree);
    EXPECT_EQ(voicePool.voices[i].channel, 0);
    EXPECT_EQ(voicePool.voices[i].position, 0u);
    EXPECT_EQ(voicePool.voices[i].envLevel, 0);
    EXPECT_EQ(voicePool.voiceStep[i], 0);
    EXPECT_EQ(voicePool.lfoCounter[i], 0);
    // The one field that survives a reset; code that starts a note cannot count on finding it
    // cleared.
    EXPECT_EQ(voicePool.lfoFirstHalf[i], 1);
  }
}
