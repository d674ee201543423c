// A host thread hammers MidiMessage with random words while a tick thread renders, each under
// the engine mutex as the engine runs them; the voices must stay consistent and inside the bank.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "bank/sound_bank.h"
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "quavelox.h"
#include "synth/voice_pool.h"
#include "synth/voice_renderer.h"
#include "synth_fixture.h"

namespace {
FixtureBank StressBank() {
  FixtureBank bank;
  bank.samples.resize(5000);
  for (size_t i = 0; i < bank.samples.size(); ++i) {
    bank.samples[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  }
  Region fromStart = LoopedRegion(0, 0, 40, 60);  // loops from the block's first sample
  fromStart.keyHigh = 40;
  fromStart.attackTicks = 3;
  fromStart.attackStep = 3000.0f;
  fromStart.decayTicks = 20;
  fromStart.decayStep = -0.3f;
  fromStart.releaseStep = -2.0f;
  fromStart.lfoFlags = 3;
  fromStart.lfoInterval = 2;
  fromStart.lfoPitchStep = 400;  // drives the step far beyond the short loop
  fromStart.lfoDepthStep = 7;
  Region shortLoop = LoopedRegion(100, 0, 9, 30);
  shortLoop.keyHigh = 80;
  shortLoop.loopStart = 5;
  shortLoop.releaseStep = -5.0f;
  Region oneShot = OneShotRegion(4000, 999, 70);  // ends at the file's last sample
  oneShot.keyHigh = 127;
  bank.instruments = {fromStart, shortLoop, oneShot};
  bank.programMap[0] = 0;
  bank.programMap[1] = 2;
  Region drum = LoopedRegion(2000, 0, 300, 40);
  drum.decayTicks = 50;
  drum.decayStep = -0.5f;
  bank.drums = {drum, OneShotRegion(3000, 500, 40)};
  for (int k = 0; k < 128; ++k)
    bank.drumMap[k] = static_cast<int16_t>(k % 3 == 0 ? -1 : k % 2);
  return bank;
}

// Mostly well-formed channel messages, with some of every other kind.
uint32_t RandomWord(std::mt19937& rng) {
  static constexpr uint8_t kTypes[] = {0x80, 0x90, 0x90, 0x90, 0xB0, 0xC0, 0xE0, 0xA0, 0xF0};
  const uint32_t r = rng();
  if ((r & 63) == 0) return rng();  // anything at all
  const uint8_t type = kTypes[(r >> 6) % std::size(kTypes)];
  const uint8_t channel = (r >> 10) & 15;
  uint8_t data1 = (r >> 14) & 127;
  if (type == 0xB0) {
    static constexpr uint8_t kControllers[] = {7, 10, 11, 64, 121, 1};
    data1 = kControllers[data1 % std::size(kControllers)];
  }
  if (type == 0xC0) data1 &= 1;
  const uint8_t data2 = (r >> 21) & 127;
  return MidiWord(type | channel, data1, data2);
}
}  // namespace

using SynthStress = SynthTest;

TEST_F(SynthStress, MillionRandomMessagesWhileRendering) {
  InstallBank(StressBank());
  std::atomic<bool> sending{true};
  std::atomic<int> sent{0};
  std::atomic<int> badVoices{0};
  std::atomic<long> renders{0};

  // A render after every thousand or so messages, whatever the scheduler does: paced by the
  // host's progress, a render loop can't starve the host of the mutex (a sleep of microseconds
  // may not sleep at all on some systems).
  constexpr int kMessagesPerRender = 1000;
  std::thread tick([&] {
    std::mt19937 rng(7);
    int renderedAt = 0;
    while (sending.load()) {
      while (sending.load() && sent.load() - renderedAt < kMessagesPerRender)
        std::this_thread::yield();
      renderedAt = sent.load();
      {
        std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
        RenderFrames(static_cast<uint16_t>(rng() % 2206));
        for (int i = 0; i < kVoiceCount; ++i) {
          const Voice& v = ExportedVoices().voices[i];
          const bool active = ExportedVoices().voices[i].active != 0;
          if (active != (v.state != kVoiceFree)) badVoices++;
          if (!active) continue;
          // At or before the sound's end, which lies in the file; only a loop from the block's
          // first sample may stand (less than a sample) before the block.
          const int64_t p = static_cast<int64_t>(v.position);
          const bool inside = p >= 0 ? static_cast<uint64_t>(p) <= v.loopEnd
                                     : p > -1024 && v.looped && v.loopLength > v.loopEnd;
          if (!inside || (v.loopEnd >> 10) >= ExportedBlocks().bank.samples.sampleCount)
            badVoices++;
        }
      }
      renders++;
    }
  });
  std::mt19937 rng(11);
  for (int n = 0; n < 1000000; ++n) {
    MidiMessage(RandomWord(rng));
    sent.fetch_add(1, std::memory_order_relaxed);
  }
  sending.store(false);
  tick.join();

  EXPECT_EQ(badVoices.load(), 0);
  EXPECT_GT(renders.load(), 0);
}
