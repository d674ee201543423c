// The optimised renderer against a plain per-frame reference written from the rendering rules,
// call by call over a long session of random notes, controllers, bends and call sizes, with
// envelopes, modulation, long and short loops (some read on past their wraps), a loop from the
// block's first sample, one-shots and drums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bank/sound_bank.h"
#include "engine/exported_engine.h"
#include "platform/clock.h"
#include "platform/virtual.h"
#include "support/voice_pool_snapshot.h"
#include "synth/channel_state.h"
#include "synth/midi_dispatch.h"
#include "synth/voice_pool.h"
#include "synth/voice_renderer.h"
#include "synth_fixture.h"

namespace {
// --- The reference: every rule applied frame by frame, nothing hoisted. ---

int32_t RefSample(int64_t index) {
  // A negative index arises in a loop that begins at the block's first sample. For a loop over
  // samples 0 to 300, position 307201 is one unit past the end, and taking off the length of 301 *
  // 1024 leaves -1023, which lies in sample -1.
  return index < 0 ? 0
                   : ExportedBlocks().bank.samples.sampleMemory[index];  // before the block: zero
}

int32_t RefInterpolate(int64_t position) {
  const int64_t k = position >> 10;  // arithmetic
  // Masking keeps the fraction in 0..1023 for negative positions too: -1023 gives k = -1 and f =
  // 1, a hair above sample -1.
  const int32_t f = static_cast<int32_t>(position & 1023);
  const int32_t s0 = RefSample(k), s1 = RefSample(k + 1);
  // The widest difference, 65535, times 1023 still fits in 32 bits.
  return s0 + (((s1 - s0) * f) >> 10);
}

// Both fields must be cleared: the render loop skips a voice by active, the modulation by state.
void RefEnd(int i) {
  ExportedVoices().voices[i].state = 0;
  ExportedVoices().voices[i].active = 0;
}

// Runs when a stage's ticks are used up. On channel 9 the voice simply ends. Elsewhere 1 is
// attack, 2 decay and 3 sustain. Attack leads to decay only if decay has ticks; otherwise the
// voice ends, as it does when any stage after 3 runs out.
void RefAdvanceStage(int i) {
  Voice& v = ExportedVoices().voices[i];
  if (v.channel == 9) {
    RefEnd(i);
  } else if (v.envStage == 1 && v.decayTicks != 0) {
    v.priority = static_cast<uint8_t>(v.priority - 1);
    v.envStage = 2;
    v.envTicks = static_cast<int16_t>(v.decayTicks);
    v.envStep = v.decayStep;
    // Attack neither sets nor reads envDb, so a value from an earlier note may still be there. The
    // caller adds the first decay step in the same tick.
    v.envDb = 0.0f;
  } else if (v.envStage == 2 || v.envStage == 3) {
    v.priority = static_cast<uint8_t>(v.priority - 5);
    v.envStage = 3;
    // Sustain renews itself each time these ticks run out, and each renewal costs another 5 of
    // priority.
    v.envTicks = 32767;
    v.envStep = 0.0f;
  } else {
    RefEnd(i);
  }
}

// Returns true only when the level has fallen below 10. A voice ended by RefAdvanceStage at a
// higher level returns false, so the rest of the current call still mixes it, and the next call
// skips it.
bool RefEnvelopeTick(int i) {
  Voice& v = ExportedVoices().voices[i];
  v.envTicks = static_cast<int16_t>(v.envTicks - 1);
  if (v.envTicks <= 0) RefAdvanceStage(i);
  if (v.envStage == 1) {
    // The step loses its fraction before it is added: 1500.5 adds 1500 a tick. With 12 attack
    // ticks the level climbs 11 times, from 1 to 16501, because the twelfth tick already belongs
    // to decay.
    v.envLevel = static_cast<int16_t>(v.envLevel + static_cast<int64_t>(std::trunc(v.envStep)));
  } else {
    const double sum = static_cast<double>(v.envDb) + static_cast<double>(v.envStep);
    v.envDb = static_cast<float>(sum);
    // The level comes from the double sum, not from the envDb just rounded to float. At -6 dB it
    // is 8211.
    v.envLevel = static_cast<int16_t>(
        static_cast<int64_t>(std::trunc(16384.0 * std::pow(10.0, sum * 0.05))));
  }
  // Reached at about -64.3 dB. The test holds in attack as well, so the first attack step must
  // lift the level from 1 to at least 10.
  if (v.envLevel < 10) {
    RefEnd(i);
    return true;
  }
  return false;
}

void RefStepModulation(int i) {
  Voice& v = ExportedVoices().voices[i];
  if (v.state == 0 || v.lfoFlags == 0) return;
  ExportedVoices().voices[i].lfoCounter += 1;
  // The counter runs on during the delay, so updates stay on multiples of the interval counted
  // from the note's start. Delay 7 with interval 2 gives a first update at tick 8.
  if (ExportedVoices().voices[i].lfoCounter < v.lfoDelay) return;
  if (v.lfoInterval != 0 && ExportedVoices().voices[i].lfoCounter % v.lfoInterval == 0) {
    if (v.lfoFlags & 2)
      ExportedVoices().voices[i].step =
          static_cast<uint16_t>(ExportedVoices().voices[i].step + v.lfoPitchStep);
    if (v.lfoFlags & 1) {
      v.lfoPercent = static_cast<uint8_t>(v.lfoPercent + v.lfoDepthStep);
      // Starts from the channel's present settings, so a volume or pan change reaches a sounding
      // voice here.
      v.gainLeft = static_cast<uint8_t>(
          ChannelGain(ExportedSynth().channels, v.channel, 0, v.velocity) * v.lfoPercent / 100);
      v.gainRight = static_cast<uint8_t>(
          ChannelGain(ExportedSynth().channels, v.channel, 1, v.velocity) * v.lfoPercent / 100);
    }
  }
  // Comes after the update, so the tick at a turning point still moves the old way. The half
  // period doubles once, at the first reversal: 24 turns at ticks 24, 48, 96 and 144, which makes
  // the first swing half as long as the later ones.
  if (v.lfoPeriod != 0 && ExportedVoices().voices[i].lfoCounter % v.lfoPeriod == 0) {
    v.lfoPitchStep = static_cast<int16_t>(-v.lfoPitchStep);
    v.lfoDepthStep = static_cast<int8_t>(-v.lfoDepthStep);
    if (ExportedVoices().voices[i].lfoFirstHalf == 1) {
      ExportedVoices().voices[i].lfoFirstHalf = 0;
      v.lfoPeriod = static_cast<int16_t>(v.lfoPeriod * 2);
    }
  }
}

void RefRenderVoices(uint16_t frameCount) {
  int32_t* mix = mixBuffer;
  for (int e = 0; e < 2 * frameCount; ++e)
    mix[e] = 0;
  for (int i = 0; i < kVoiceCount; ++i) {
    if (ExportedVoices().voices[i].active == 0) continue;
    Voice& v = ExportedVoices().voices[i];
    if (v.looped) {
      // Only looped voices have an envelope. Full level 16384 halves the gain, so 60 becomes 30,
      // while the one-shot branches use the gain as it is.
      int32_t effLeft = (v.envLevel * v.gainLeft) >> 15;
      int32_t effRight = (v.envLevel * v.gainRight) >> 15;
      // Signed, because a wrap can leave the position below zero, and an unsigned comparison would
      // then take it for a huge value.
      const int64_t loopEnd = static_cast<int64_t>(v.loopEnd);
      const int64_t loopLength = static_cast<int64_t>(v.loopLength);
      int64_t position = static_cast<int64_t>(v.position);
      // Starts afresh with each call. A call of 100 frames ticks three times and drops the last 4
      // frames, and one shorter than 32 never ticks, so the way frames are split into calls
      // affects the result.
      int countdown = 32;
      for (int j = 0; j < frameCount; ++j) {
        const int32_t value = RefInterpolate(position);
        mix[2 * j] += value * effLeft;
        mix[2 * j + 1] += value * effRight;
        position += ExportedVoices().voices[i].step;
        // A position exactly at the end still plays the last sample. One just past it wraps to
        // between the sample before the loop and the loop's first.
        if (position > loopEnd) {
          position -= loopLength;
          while (position > loopEnd)
            position -= loopLength;  // only for steps beyond the loop
        }
        if (--countdown == 0) {
          if (RefEnvelopeTick(i)) break;
          effLeft = (v.envLevel * v.gainLeft) >> 15;
          effRight = (v.envLevel * v.gainRight) >> 15;
          // Follows the gain calculation above, so a tremolo change is heard one tick later, while
          // a pitch change applies from the next frame.
          if (v.lfoFlags != 0) RefStepModulation(i);
          countdown = 32;
        }
      }
      v.position = static_cast<uint64_t>(position);
    } else if (ExportedVoices().voices[i].step == 1024) {
      for (int j = 0; j < frameCount; ++j) {
        // No interpolation: should a bend have left a fraction in the position, the sample below
        // is taken.
        const int32_t s = ExportedBlocks().bank.samples.sampleMemory[v.position >> 10];
        mix[2 * j] += s * v.gainLeft;
        mix[2 * j + 1] += s * v.gainRight;
        v.position += 1024;
        if (v.position > v.loopEnd) {
          RefEnd(i);
          break;
        }
      }
    } else {
      for (int j = 0; j < frameCount; ++j) {
        const int32_t value = RefInterpolate(static_cast<int64_t>(v.position));
        mix[2 * j] += value * v.gainLeft;
        mix[2 * j + 1] += value * v.gainRight;
        v.position += ExportedVoices().voices[i].step;
        if (v.position > v.loopEnd) {
          RefEnd(i);
          break;
        }
      }
    }
  }
}

// --- The session. ---

FixtureBank SessionBank() {
  FixtureBank bank;
  bank.samples.resize(60000);
  // The fixed seed gives the same noise on every run. Neighbouring samples differ widely, so a
  // small error in position or fraction shows in the output.
  std::mt19937 rng(3);
  for (int16_t& s : bank.samples)
    s = static_cast<int16_t>(rng());
  auto looped = [](uint32_t start, uint32_t loopStart, uint32_t loopEnd, uint8_t root) {
    Region r = LoopedRegion(start, 0, loopEnd, root);
    r.loopStart = loopStart;
    return r;
  };
  // Program 0: loop from the block's first sample with attack, decay and vibrato; a 20-sample
  // loop with tremolo after a delay; a long loop with both.
  Region a = looped(0, 0, 300, 40);
  a.keyHigh = 45;
  a.attackTicks = 12;
  a.attackStep = 1500.5f;
  a.decayTicks = 200;
  a.decayStep = -0.05f;
  a.releaseStep = -0.7f;
  a.lfoFlags = 2;
  a.lfoInterval = 3;
  a.lfoPitchStep = 150;
  Region b = looped(1000, 10, 29, 50);
  b.keyHigh = 60;
  b.fineTune = -37;
  b.releaseStep = -1.5f;
  b.lfoFlags = 1;
  b.lfoInterval = 1;
  b.lfoDelay = 40;
  b.lfoDepthStep = -4;
  Region c = looped(2000, 500, 20000, 64);
  c.keyHigh = 90;
  c.fineTune = 55;
  // A single attack tick moves straight on to decay without ever adding the attack step.
  c.attackTicks = 1;
  c.decayTicks = 30;
  c.decayStep = -0.3f;
  c.releaseStep = -0.2f;
  c.lfoFlags = 3;
  c.lfoInterval = 2;
  c.lfoDelay = 7;
  c.lfoPitchStep = -20;
  c.lfoDepthStep = 6;
  Region d = OneShotRegion(30000, 5000, 100);  // unity at key 100
  d.keyHigh = 127;
  // Program 1: a one-shot at every pitch and a looped Region with a rising decay.
  Region e = OneShotRegion(40000, 9000, 70);
  e.program = 1;
  e.keyHigh = 80;
  Region f = looped(50000, 3000, 9000, 60);
  f.program = 1;
  f.keyHigh = 127;
  f.decayTicks = 100;
  // Over 100 ticks this adds about 2 dB, so the level passes 16384 and reaches roughly 20600.
  f.decayStep = 0.02f;
  f.releaseStep = -3.0f;
  bank.instruments = {a, b, c, d, e, f};
  bank.programMap[0] = 0;
  bank.programMap[1] = 4;
  Region drumLoop = looped(20000, 100, 4000, 38);
  drumLoop.decayTicks = 80;
  // Left alone, the drum is only about 32 dB down when its decay runs out, so it ends by the
  // channel 9 rule and not by the level limit.
  drumLoop.decayStep = -0.4f;
  bank.drums = {drumLoop, OneShotRegion(25000, 3000, 42)};
  // Even keys play the loop and odd keys the one-shot.
  for (int k = 30; k < 60; ++k)
    bank.drumMap[k] = static_cast<int16_t>(k & 1);
  // The short loop and the drum's loop made as imported banks make theirs: the sample before
  // the loop repeats its last, which lets the renderer read on past a wrap. The others stay
  // random.
  for (const Region& r : {b, drumLoop})
    bank.samples[r.sampleStart + r.loopStart - 1] = bank.samples[r.sampleStart + r.loopEnd];
  return bank;
}

// One draw supplies every field. A fifth of the messages go to the drum channel and the rest to
// channels 0 to 3, with keys 30 to 109. A third are note starts, with velocity at least 1 because
// 0 would release.
uint32_t SessionMessage(std::mt19937& rng) {
  const uint32_t r = rng();
  const uint8_t channel = static_cast<uint8_t>(r % 5 == 0 ? 9 : r % 4);
  const uint8_t key = static_cast<uint8_t>(30 + (r >> 8) % 80);
  switch ((r >> 16) % 12) {
    case 0:
    case 1:
    case 2:
    case 3:
      return MidiWord(0x90 | channel, key, static_cast<uint8_t>(1 + (r >> 20) % 127));
    case 4:
    case 5:
    case 6:
      return MidiWord(0x80 | channel, key);
    case 7:
      return MidiWord(0xE0 | channel, 0, static_cast<uint8_t>((r >> 20) % 128));
    case 8:
      return MidiWord(0xB0 | channel, 64, static_cast<uint8_t>((r >> 20) % 2));
    case 9: {
      static constexpr uint8_t kControllers[] = {7, 10, 11, 121};
      return MidiWord(0xB0 | channel, kControllers[(r >> 20) % 4],
                      static_cast<uint8_t>((r >> 22) % 128));
    }
    case 10:
      return MidiWord(0xC0 | channel, static_cast<uint8_t>((r >> 20) % 2));
    default:
      return MidiWord(0x90 | channel, key, 0);
  }
}
}  // namespace

// Run once per kernel the processor has, the portable fallback among them.
class RenderReference : public SynthTest, public ::testing::WithParamInterface<RenderKernel> {
 protected:
  // The selected kernel outlives the test, so later tests would otherwise run with this one's
  // choice.
  void TearDown() override {
    SelectRenderKernel(defaultKernel_);
    SynthTest::TearDown();
  }
  // Initialised when the fixture is built, before the test body selects another kernel.
  const RenderKernel defaultKernel_ = SelectedRenderKernel();
};

TEST_P(RenderReference, OptimisedRendererMatchesThePlainRules) {
  if (!SelectRenderKernel(GetParam())) GTEST_SKIP() << "the processor lacks this kernel";
  InstallBank(SessionBank());
  SetVirtualClock(0);  // the time budget never cuts a call here
  std::mt19937 rng(2024);
  int framesRendered = 0, loudCalls = 0, maxVoices = 0;
  // Large records: kept off the stack.
  static VoicePool before, afterFast, afterReference;
  for (int call = 0; call < 1500; ++call) {
    const int messages = static_cast<int>(rng() % 6);
    for (int m = 0; m < messages; ++m)
      DispatchWord(SessionMessage(rng));
    // One call in eight is shorter than 40 frames, around or below the 32 of an envelope tick. The
    // others have up to 2205.
    const uint16_t frames = static_cast<uint16_t>(rng() % 8 == 0 ? rng() % 40 : rng() % 2206);
    SaveVoicePool(&before);

    RenderFrames(frames);
    // Copied at once, since the reference writes into the same buffer.
    const std::vector<int32_t> fast(mixBuffer, mixBuffer + 2 * frames);
    SaveVoicePool(&afterFast);

    // Puts back the voices as they were after this call's messages, so both renderers start alike.
    // The reference's result then stays live for the next call.
    RestoreVoicePool(before);
    RefRenderVoices(frames);
    const std::vector<int32_t> reference(mixBuffer, mixBuffer + 2 * frames);
    SaveVoicePool(&afterReference);

    // Stops at the first difference, because every later call builds on this state.
    ASSERT_EQ(fast, reference) << "call " << call << ", " << frames << " frames";
    ASSERT_TRUE(SameVoicePool(afterFast, afterReference)) << "call " << call;
    framesRendered += frames;
    for (int32_t sample : fast) {
      if (sample != 0) {
        ++loudCalls;
        break;
      }
    }
    maxVoices = std::max(maxVoices, ActiveVoiceCount(ExportedEngine()));
  }
  // The session really exercised the renderer.
  EXPECT_GT(framesRendered, 1000000);
  // Guards against two renderers that agree only because both are silent. Frame counts average
  // about 967 a call, some 1.45 million in all, and the pool must have been full at least once.
  EXPECT_GT(loudCalls, 1000);
  EXPECT_EQ(maxVoices, kVoiceCount);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RenderReference,
                         ::testing::Values(RenderKernel::kFallback, RenderKernel::kAvx2,
                                           RenderKernel::kAvx512),
                         [](const ::testing::TestParamInfo<RenderKernel>& info) {
                           switch (info.param) {
                             case RenderKernel::kAvx2:
                               return "Avx2";
                             case RenderKernel::kAvx512:
                               return "Avx512";
                             default:
                               return "Fallback";
                           }
                         });
