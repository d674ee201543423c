// SoundFont volume envelopes, converted and then run by the engine's own envelope: levels and
// times as a SoundFont player would give them, voices that survive their attack, decays that
// fade out, releases from where the level stood, absurd times kept in range, and the longest a
// voice can sound, which the memory fitting cuts silent tails at.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "banks/bank_check.h"
#include "engine/exported_engine.h"
#include "import/envelope_conversion.h"
#include "quavelox.h"
#include "synth/envelope.h"
#include "synth/midi_dispatch.h"
#include "synth/voice_pool.h"
#include "tool/import/import_engine_bank.h"
#include "units.h"

namespace {

constexpr int kDrumChannel = 9;

struct LevelAt {
  int tick;
  double db;
  double tolerance;
};

struct EnvelopeCase {
  const char* what;
  VolumeEnvelope env;
  int releaseTick = -1;                           // note-off before this tick; -1: never
  std::vector<LevelAt> levels;                    // the level after these ticks
  int aliveAt = 0;                                // the voice still sounds after this tick
  std::optional<std::pair<int, int>> endsWithin;  // first tick at which the voice has ended
};

VolumeEnvelope Env(double attack, double decay, double release, int sustainCb) {
  VolumeEnvelope e;
  e.attackSeconds = attack;
  e.decaySeconds = decay;
  e.releaseSeconds = release;
  e.sustainCb = sustainCb;
  return e;
}

// A bank with one looped region per case (program = case index), all over one 64-sample loop.
BankImage EnvelopeBank(const std::vector<EnvelopeFields>& envelopes, const EnvelopeFields& drum) {
  BankImage bank;
  bank.samples.assign(1, 0);
  for (int i = 0; i < 66; ++i)
    bank.samples.push_back(static_cast<int16_t>(i % 2 ? 12000 : -12000));
  auto looped = [](const EnvelopeFields& f) {
    Region r{};
    r.sampleStart = 1;
    r.rootKey = 60;
    r.keyHigh = 127;
    r.looped = 1;
    r.loopStart = 1;
    r.loopEnd = 64;
    ApplyEnvelope(f, &r);
    return r;
  };
  for (size_t p = 0; p < envelopes.size(); ++p) {
    Region r = looped(envelopes[p]);
    r.program = static_cast<uint8_t>(p);
    bank.programMap[p] = static_cast<int16_t>(bank.instrumentRegions.size());
    bank.instrumentRegions.push_back(r);
  }
  bank.drumMap[36] = 0;
  bank.drumRegions.push_back(looped(drum));
  return bank;
}

double Db(int16_t level) {
  return 20.0 * std::log10(std::max<int>(level, 1) / static_cast<double>(kEnvelopeUnityLevel));
}

// Plays the note and runs the envelope tick by tick, checking the case's expectations.
void RunCase(const EnvelopeCase& c, uint8_t channel, uint8_t program, uint8_t key) {
  SCOPED_TRACE(c.what);
  ResetVoicePool(ExportedSynth());
  MidiMessage(MidiWord(0xC0 | channel, program));
  MidiMessage(MidiWord(0x90 | channel, key, 100));
  const uint8_t v = FindVoice(ExportedVoices(), channel, key);
  ASSERT_NE(v, kNoVoice);
  int lastTick = c.aliveAt;
  for (const LevelAt& l : c.levels)
    lastTick = std::max(lastTick, l.tick);
  if (c.endsWithin) lastTick = std::max(lastTick, c.endsWithin->second + 1);
  int endedAt = -1;
  for (int tick = 1; tick <= lastTick && endedAt < 0; ++tick) {
    if (tick == c.releaseTick) MidiMessage(MidiWord(0x80 | channel, key, 0));
    EnvelopeTick(ExportedVoices().voices[v]);
    ASSERT_FALSE(std::isnan(ExportedVoices().voices[v].envDb)) << "tick " << tick;
    if (!ExportedVoices().voices[v].active) {
      endedAt = tick;
      break;
    }
    for (const LevelAt& l : c.levels)
      if (l.tick == tick) {
        EXPECT_NEAR(Db(ExportedVoices().voices[v].envLevel), l.db, l.tolerance) << "tick " << tick;
      }
  }
  if (c.aliveAt > 0) {
    EXPECT_TRUE(endedAt < 0 || endedAt > c.aliveAt) << "ended at " << endedAt;
  }
  if (c.endsWithin) {
    EXPECT_GE(endedAt, c.endsWithin->first);
    EXPECT_LE(endedAt, c.endsWithin->second);
  }
}

TEST(ImportEnvelope, ConvertedEnvelopesRunAsTheSoundFontDescribes) {
  const double t = kEnvelopeTicksPerSecond;
  const int fullFade =
      static_cast<int>(64.29 / 100.0 * t);  // ticks per second of release to the end
  const std::vector<EnvelopeCase> cases = {
      {"instant attack and no decay hold 0 dB until the release",
       Env(0.001, 0.001, 0.5, 0),
       1000,
       {{999, 0.0, 0.01}},
       999,
       std::pair(1000 + fullFade / 2 - 3, 1000 + fullFade / 2 + 3)},
      {"a 1 s attack rises linearly, then holds",
       Env(1.0, 0.001, 0.5, 0),
       -1,
       {{static_cast<int>(t / 2), -6.02, 0.3}, {static_cast<int>(t) + 5, 0.0, 0.3}},
       5000,
       {}},
      {"an attack longer than the engine can rise still rises",
       Env(10.0, 0.001, 0.5, 0),
       -1,
       {{kMaxAttackTicks + 2, 0.0, 0.5}},
       5000,
       {}},
      {"decay to a -30 dB sustain",
       Env(0.001, 2.0, 0.5, 300),
       -1,
       {{static_cast<int>(0.3 * t), -15.0, 0.3}, {3000, -30.0, 0.2}},
       3000,
       {}},
      {"a decay towards silence ends the voice",
       Env(0.001, 20.0, 0.5, 1440),
       -1,
       {},
       0,
       std::pair(static_cast<int>(20 * fullFade * 0.99), static_cast<int>(20 * fullFade * 1.01))},
      {"attack, then decay",
       Env(0.2, 1.0, 0.5, 600),
       -1,
       {{static_cast<int>(0.2 * t) + 1, 0.0, 0.6}, {1000, -60.0, 0.5}},
       1000,
       {}},
      {"release continues from the sustain level",
       Env(0.001, 1.0, 1.0, 200),
       2000,
       {{1999, -20.0, 0.2}, {2100, -20.0 - 101 * 100 / t, 0.3}},
       2100,
       {}},
      {"hold then decay: the decay reaches its level when hold and decay together would",
       [] {
         VolumeEnvelope e = Env(0.001, 1.0, 0.5, 400);
         e.holdSeconds = 0.5;
         return e;
       }(),
       -1,
       {{static_cast<int>(0.9 * t), -40.0, 0.3}, {static_cast<int>(0.45 * t), -20.0, 0.3}},
       1000,
       {}},
      {"a zero release ends at the first tick",
       Env(0.001, 0.001, 0.0, 0),
       500,
       {},
       499,
       std::pair(500, 501)},
      {"absurd times are clamped",
       Env(1e9, 1e9, 1e9, 1440),
       3000,
       {},
       3001,
       std::pair(3001, 3000 + 32767)},
  };
  std::vector<EnvelopeFields> fields;
  for (const EnvelopeCase& c : cases)
    fields.push_back(ConvertEnvelope(c.env, false));
  const EnvelopeFields drum = ConvertEnvelope(Env(0.5, 2.0, 0.5, 1000), true);
  const BankImage bank = EnvelopeBank(fields, drum);
  ASSERT_TRUE(CheckBankImage(bank).empty());
  EngineBank engine(bank);
  ASSERT_TRUE(engine.loaded());
  for (size_t p = 0; p < cases.size(); ++p)
    RunCase(cases[p], 0, static_cast<uint8_t>(p), 60);

  // Drum voices end at their first stage change: no attack (it would be all they play), and a
  // decay that fades out instead of stopping short with a click.
  const EnvelopeCase drumCase = {
      "drum",
      {},
      -1,
      {{1, 0.0, 0.2}},
      1,
      std::pair(static_cast<int>(2 * fullFade * 0.98), static_cast<int>(2 * fullFade * 1.02))};
  RunCase(drumCase, kDrumChannel, 0, 36);
}

TEST(ImportEnvelope, NoVoiceSoundsLongerThanItsLongestSoundingTime) {
  struct Case {
    const char* what;
    VolumeEnvelope env;
    bool drum;
    std::vector<int> releaseTicks;  // -1: never released
  };
  const std::vector<Case> cases = {
      {"a 2 s decay to silence", Env(0.001, 2.0, 0.5, 1000), false, {-1, 1, 200, 400}},
      {"a fast decay and a slow release", Env(0.001, 0.3, 5.0, 1000), false, {-1, 2, 100}},
      {"an attack, then a decay to silence", Env(0.5, 1.0, 0.3, 1440), false, {-1, 5, 400}},
      {"a drum decay", Env(0.0, 1.0, 0.2, 1000), true, {-1, 10}},
      {"a drum decay with a slow release", Env(0.0, 0.3, 8.0, 1000), true, {-1, 2}},
      {"a drum with no decay", Env(0.0, 0.001, 3.0, 0), true, {-1, 100}},
  };
  for (const Case& c : cases) {
    const EnvelopeFields f = ConvertEnvelope(c.env, c.drum);
    const double longest = LongestSoundingTicks(f, c.drum);
    ASSERT_TRUE(std::isfinite(longest)) << c.what;
    EngineBank engine(EnvelopeBank({f}, f));
    ASSERT_TRUE(engine.loaded());
    for (int release : c.releaseTicks) {
      const std::string what = std::string(c.what) + ", released at " + std::to_string(release);
      RunCase({what.c_str(), c.env, release, {}, 0, std::pair(1, static_cast<int>(longest))},
              c.drum ? kDrumChannel : 0, 0, c.drum ? 36 : 60);
    }
  }
  // A voice that holds a level above the floor can sound as long as its note is held.
  for (int sustainCb : {0, 300, 600})
    EXPECT_TRUE(std::isinf(
        LongestSoundingTicks(ConvertEnvelope(Env(0.01, 1.0, 0.5, sustainCb), false), false)))
        << sustainCb;
}

}  // namespace
