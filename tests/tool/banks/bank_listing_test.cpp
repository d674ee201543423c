// The bank listing on regions whose envelope fields are anything a file can hold: the JSON stays
// JSON and the text has no NaN, and every envelope time and level is the one the engine's own
// note start, envelope tick and renderer produce for the region.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "banks/bank_listing.h"
#include "engine/exported_engine.h"
#include "platform/virtual.h"
#include "support/fixture_bank.h"
#include "synth/synth_fixture.h"
#include "synth/voice_pool.h"
#include "units.h"

namespace {

// Whether `text` is exactly one JSON value (RFC 8259, UTF-8 not checked): catches a bare nan or
// inf, a trailing comma, a missing one, an unescaped control character.
class JsonChecker {
 public:
  static bool Valid(const std::string& text) {
    JsonChecker c(text);
    c.Space();
    if (!c.Value(0)) return false;
    c.Space();
    return c.i_ == text.size();
  }

 private:
  explicit JsonChecker(const std::string& s) : s_(s) {}

  bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool Digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  void Space() {
    while (Peek(' ') || Peek('\n') || Peek('\r') || Peek('\t'))
      ++i_;
  }
  bool Word(const char* w) {
    const size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool Digits() {
    if (!Digit()) return false;
    while (Digit())
      ++i_;
    return true;
  }
  bool Number() {
    if (Peek('-')) ++i_;
    if (Peek('0')) {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek('.')) {
      ++i_;
      if (!Digits()) return false;
    }
    if (Peek('e') || Peek('E')) {
      ++i_;
      if (Peek('+') || Peek('-')) ++i_;
      if (!Digits()) return false;
    }
    return true;
  }
  bool String() {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_)
          if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
      } else if (!std::strchr("\"\\/bfnrt", e)) {
        return false;
      }
    }
    return false;
  }
  // The members or elements of an object or array up to `close`.
  bool Items(char close, bool members, int depth) {
    ++i_;  // the opening bracket
    Space();
    if (Peek(close)) {
      ++i_;
      return true;
    }
    for (;;) {
      Space();
      if (members) {
        if (!Peek('"') || !String()) return false;
        Space();
        if (!Peek(':')) return false;
        ++i_;
        Space();
      }
      if (!Value(depth + 1)) return false;
      Space();
      if (Peek(close)) {
        ++i_;
        return true;
      }
      if (!Peek(',')) return false;
      ++i_;
    }
  }
  bool Value(int depth) {
    if (depth > 32 || i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return Items('}', true, depth);
      case '[':
        return Items(']', false, depth);
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  const std::string& s_;
  size_t i_ = 0;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFloatMax = std::numeric_limits<float>::max();

struct Envelope {
  const char* name;
  int32_t attackTicks;
  float attackStep;
  int32_t decayTicks;
  float decayStep;
  float releaseStep;
};

// Banks as the importer makes them, and everything else a table file can hold.
const Envelope kEnvelopes[] = {
    {"piano-like decay to silence", 0, 0, 15849, -70.0f / 15848, -0.1395f},
    {"pad: attack, decay, sustain", 300, 55, 200, -0.03f, -0.2f},
    {"attack then hold", 421, 39, 1, 0, -0.05f},
    {"no attack, no decay", 0, 0, 0, 0, -1},
    {"attack without decay", 50, 400, 0, 0, -1},
    {"attack step below the end level", 20, 8.9f, 10, -1, -1},
    {"attack wraps past 32767", 100, 20000, 5, -1, -1},
    {"negative attack step", 10, -5, 5, -1, -1},
    {"NaN attack step", 10, kNaN, 5, -1, -1},
    {"huge attack step", 10, 1e30f, 5, -1, -1},
    {"attack ticks INT_MIN, decay INT_MAX", INT_MIN, 100, INT_MAX, -1, -1},
    {"attack ticks INT_MAX, decay INT_MIN", INT_MAX, 100, INT_MIN, -1, -1},
    {"decay ticks INT_MIN", 0, 0, INT_MIN, -1, -1},
    {"decay ticks INT_MAX", 0, 0, INT_MAX, -1, -1},
    {"decay ticks -32768", 0, 0, -32768, -0.0009765625f, -1},
    {"decay ticks -32768 after an attack", 2, 16383, -32768, -0.001f, -1},
    {"decay ticks -1", 0, 0, -1, -3, -1},
    {"decay ticks 65536", 0, 0, 65536, -3, -1},
    {"attack ticks 65536", 65536, 100, 3, -1, -1},
    {"attack ticks -5", -5, 100, 3, -1, -1},
    {"decay step -1e30", 0, 0, 100, -1e30f, -1},
    {"decay step -FLT_MAX", 0, 0, 100, -kFloatMax, -1},
    {"decay step FLT_MAX", 0, 0, 100, kFloatMax, -1},
    {"decay step +inf, one tick", 0, 0, 1, kInf, -1},
    {"decay step +inf", 0, 0, 2, kInf, -1},
    {"decay step -inf", 0, 0, 2, -kInf, -1},
    {"decay step NaN", 0, 0, 5, kNaN, -1},
    {"decay step NaN after an attack", 2, 16383, 1, kNaN, -1},
    {"decay rises 3 dB", 0, 0, 2, 3, -1},
    {"decay rises past the 16-bit level", 2, 16383, 1, 12.1f, -1},
    {"decay rises until the level wraps", 0, 0, 500, 0.05f, -1},
    {"release NaN", 0, 0, 0, 0, kNaN},
    {"release +inf", 0, 0, 0, 0, kInf},
    {"release -inf", 0, 0, 0, 0, -kInf},
    {"release 0", 0, 0, 0, 0, 0},
    {"release rises", 0, 0, 0, 0, 0.5f},
    {"release -FLT_MAX", 0, 0, 0, 0, -kFloatMax},
    {"release -1e-30", 0, 0, 0, 0, -1e-30f},
};

Region RegionWith(const Envelope& e) {
  Region r = LoopedRegion(1, 100, 499, 60);
  r.attackTicks = e.attackTicks;
  r.attackStep = e.attackStep;
  r.decayTicks = e.decayTicks;
  r.decayStep = e.decayStep;
  r.releaseStep = e.releaseStep;
  return r;
}

std::vector<int16_t> LoopSamples() {
  std::vector<int16_t> s(600);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(i % 2 == 0 ? 8000 : -8000);
  return s;
}

constexpr double kMsPerTick = 1000.0 / kEnvelopeTicksPerSecond;

// Up to `n` characters of `text` from where `needle` first is (or from the start).
std::string Excerpt(const std::string& text, const char* needle, size_t n) {
  const size_t at = text.find(needle);
  return text.substr(at == std::string::npos ? 0 : at, n);
}

long Ticks(double ms) {
  return std::lround(ms / kMsPerTick);
}

TEST(BankListing, HostileEnvelopesListAsValidJsonAndTextWithoutNaN) {
  // The checker itself turns down what a careless listing prints.
  for (const char* bad : {"{\"a\": nan}", "{\"a\": -nan}", "{\"a\": inf}", "[1,]", "{\"a\" 1}",
                          "[1 2]", "{\"a\": 1}}", "\"tab\there\"", "01", "1.", "[-]"})
    EXPECT_FALSE(JsonChecker::Valid(bad)) << bad;
  for (const char* good : {"{\"a\": [1, -0.5, 2e-3, null, true, \"\\u00e9\\n\"]}", "[]", "{}"})
    EXPECT_TRUE(JsonChecker::Valid(good)) << good;

  const std::regex notANumber("\\b(nan|inf|infinity)\\b", std::regex::icase);
  BankImage all;
  all.samples = LoopSamples();
  for (const Envelope& e : kEnvelopes) {
    SCOPED_TRACE(e.name);
    BankImage bank;
    bank.samples = LoopSamples();
    Region r = RegionWith(e);
    r.program = 0;
    bank.instrumentRegions.push_back(r);
    bank.programMap[0] = 0;
    bank.drumRegions.push_back(r);
    bank.drumMap[60] = 0;
    const std::string json = BankListingJson(bank, "hostile");
    const std::string text = BankListingText(bank, "hostile");
    EXPECT_TRUE(JsonChecker::Valid(json)) << Excerpt(json, "\"rootKey\": 60", 400);
    EXPECT_FALSE(std::regex_search(text, notANumber)) << Excerpt(text, "root  60", 300);

    r.program = static_cast<uint8_t>(all.instrumentRegions.size());
    all.programMap[r.program] = static_cast<int16_t>(all.instrumentRegions.size());
    all.instrumentRegions.push_back(r);
  }
  EXPECT_TRUE(JsonChecker::Valid(BankListingJson(all, "all of them")));
}

// Times the listing gives, worked out by hand from the engine's rules.
TEST(BankListing, EnvelopeTimesFollowTheEnginesTickRules) {
  struct Case {
    Envelope envelope;
    long attack, decay;  // ticks
    double sustainDb;    // NaN: no sustain
    long end;            // ticks; -1: sustains
    long release;        // ticks
  };
  const double none = std::nan("");
  const Case cases[] = {
      // Decay from note start steps on ticks 1, 2, ...: at -64.3 dB (tick 643) the level is 9,
      // below the end level 10, long before the 1000-tick stage is over.
      {{"decay to silence", 0, 0, 1000, -0.1f, -1}, 0, 643, none, 643, 65},
      // Only the low 16 bits count: 0 is a stage that changes at its first tick, so the decay
      // from note start makes no step and the voice sustains at 0 dB.
      {{"decay ticks INT_MIN", 0, 0, INT_MIN, -1, -1}, 0, 1, 0.0, -1, 65},
      // -32768 wraps to 32767 at the first tick: 32768 ticks, 32767 exact steps of 2^-10 dB.
      {{"decay ticks -32768", 0, 0, -32768, -0.0009765625f, -1}, 0, 32768, -32767.0 / 1024, -1, 65},
      // An attack of low 16 bits 0 changes stage at its first tick, before any rise; the decay
      // entered from an attack steps on its first tick too: 3 steps of -1 dB.
      {{"attack ticks 65536", 65536, 100, 3, -1, -1}, 1, 3, -3.0, -1, 65},
      // The decay from note start of one tick makes no step, so an infinite step never reaches
      // the sum (0 steps × inf would be NaN).
      {{"decay step +inf, one tick", 0, 0, 1, kInf, -1}, 0, 1, 0.0, -1, 65},
      // An attack with no decay ends the voice when its ticks run out.
      {{"attack without decay", 50, 400, 0, 0, -1}, 50, 0, none, 50, 65},
      // 1 + trunc(8.9) = 9 is below the end level at the first tick.
      {{"attack step below the end level", 20, 8.9f, 10, -1, -1}, 1, 0, none, 1, 65},
      // A release of step 0 lasts until its 32767 ticks run out; one of +0.5 dB/tick wraps the
      // 16-bit level negative at +6.5 dB (tick 13: 16384 · 10^0.325 ≥ 32768).
      {{"release 0", 0, 0, 0, 0, 0}, 0, 0, 0.0, -1, 32767},
      {{"release rises", 0, 0, 0, 0, 0.5f}, 0, 0, 0.0, -1, 13},
      // NaN and infinite sums give level 0: the first release tick ends the voice.
      {{"release NaN", 0, 0, 0, 0, kNaN}, 0, 0, 0.0, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envelope.name);
    const RegionTiming t = TimingOf(RegionWith(c.envelope), false);
    EXPECT_EQ(Ticks(t.attackMs), c.attack);
    EXPECT_EQ(Ticks(t.decayMs), c.decay);
    EXPECT_EQ(t.sustainDb.has_value(), !std::isnan(c.sustainDb));
    if (t.sustainDb && !std::isnan(c.sustainDb)) {
      EXPECT_EQ(*t.sustainDb, c.sustainDb);
    }
    EXPECT_EQ(t.endMs.has_value(), c.end >= 0);
    if (t.endMs) {
      EXPECT_EQ(Ticks(*t.endMs), c.end);
    }
    EXPECT_EQ(Ticks(t.releaseMs), c.release);
  }
  // A drum voice ends at its first stage change: a sustain from note start after 32767 ticks.
  const RegionTiming drum = TimingOf(RegionWith({"drum sustain", 0, 0, 0, 0, -1}), true);
  ASSERT_TRUE(drum.sustainDb && drum.endMs);
  EXPECT_EQ(*drum.sustainDb, 0.0);
  EXPECT_EQ(Ticks(*drum.endMs), kMaxStageTicks);
}

// What the engine does with a region, seen from voice 0 after each 32-frame render.
struct EngineCourse {
  long attack = 0, decay = 0;  // ticks
  bool sustains = false;
  float sustainDb = 0;
  int16_t sustainLevel = 0;
  long end = -1;  // ticks; -1 while the voice plays
};

constexpr uint8_t kKey = 60;
constexpr long kTickLimit = 3L * 32768;

class BankListingEngine : public SynthTest {
 protected:
  static void NoteOn(uint8_t channel) {
    DispatchWord(0x90u | channel | (uint32_t{kKey} << 8) | (100u << 16));
  }

  // Until the voice ends, or for melodic notes until the sustain has outlasted a whole stage
  // count (the sustain starts anew every 32767 ticks).
  EngineCourse Held(const Region& r, bool drum) {
    InstallRegion(r);
    const uint8_t channel = drum ? 9 : 0;
    NoteOn(channel);
    EngineCourse course;
    const Voice& v = ExportedVoices().voices[0];
    if (ExportedVoices().voices[0].active == 0) {
      ADD_FAILURE() << "the note did not start";
      return course;
    }
    long decayStart = 0, sustainStart = -1;
    uint8_t stage = v.envStage;
    if (stage == kStageSustain) Sustains(0, &sustainStart, &course);
    for (long tick = 1; tick <= kTickLimit; ++tick) {
      RenderFrames(kEnvelopeTickFrames);
      if (stage == kStageAttack && v.envStage != kStageAttack) {
        course.attack = tick;
        decayStart = tick;
      }
      if (stage == kStageDecay && v.envStage == kStageSustain) course.decay = tick - decayStart;
      if (ExportedVoices().voices[0].active == 0) {
        course.end = tick;
        if (v.envStage == kStageAttack) course.attack = tick;
        if (v.envStage == kStageDecay) course.decay = tick - decayStart;
        return course;
      }
      if (stage != kStageSustain && v.envStage == kStageSustain)
        Sustains(tick, &sustainStart, &course);
      if (course.sustains && v.envLevel != course.sustainLevel) {
        ADD_FAILURE() << "the sustain level moved at tick " << tick;
        return course;
      }
      if (!drum && course.sustains && tick > sustainStart + kMaxStageTicks + 1) return course;
      stage = v.envStage;
    }
    ADD_FAILURE() << "neither ended nor sustained in " << kTickLimit << " ticks";
    return course;
  }

  // The release from 0 dB: the same release step on a note that starts in its sustain.
  long ReleaseTicks(Region r, bool drum) {
    r.attackTicks = r.decayTicks = 0;
    InstallRegion(r);
    const uint8_t channel = drum ? 9 : 0;
    NoteOn(channel);
    DispatchWord(0x80u | channel | (uint32_t{kKey} << 8));
    for (long tick = 1; tick <= kTickLimit; ++tick) {
      RenderFrames(kEnvelopeTickFrames);
      if (ExportedVoices().voices[0].active == 0) return tick;
    }
    return -1;
  }

 private:
  static void Sustains(long tick, long* sustainStart, EngineCourse* course) {
    *sustainStart = tick;
    course->sustains = true;
    course->sustainDb = ExportedVoices().voices[0].envDb;
    course->sustainLevel = ExportedVoices().voices[0].envLevel;
  }

  static void InstallRegion(const Region& r) {
    ResetVoicePool(ExportedSynth());
    FixtureBank bank;
    bank.AddSamples(LoopSamples());
    bank.AddProgram(0, {r});
    bank.AddDrum(kKey, r);
    InstallBank(bank);
    SetVirtualClock(0);  // the render's time budget never skips the voice
  }
};

TEST_F(BankListingEngine, EnvelopeTimesAndLevelsAreTheEnginesOwn) {
  for (const Envelope& e : kEnvelopes) {
    for (bool drum : {false, true}) {
      SCOPED_TRACE(std::string(e.name) + (drum ? ", drum" : ", melodic"));
      const Region r = RegionWith(e);
      const RegionTiming t = TimingOf(r, drum);
      const EngineCourse engine = Held(r, drum);
      EXPECT_EQ(Ticks(t.attackMs), engine.attack);
      EXPECT_EQ(Ticks(t.decayMs), engine.decay);
      EXPECT_EQ(t.sustainDb.has_value(), engine.sustains);
      if (engine.sustains && t.sustainDb) {
        // Above 0 dB the listing gives the decibel value of the 16-bit level played.
        const double played =
            engine.sustainDb <= 0
                ? engine.sustainDb
                : 20.0 * std::log10(static_cast<double>(engine.sustainLevel) / 16384);
        EXPECT_EQ(*t.sustainDb, played);
      }
      EXPECT_EQ(t.endMs.has_value(), engine.end >= 0);
      if (t.endMs) {
        EXPECT_EQ(Ticks(*t.endMs), engine.end);
      }
      EXPECT_EQ(Ticks(t.releaseMs), ReleaseTicks(r, drum));
    }
  }
}

}  // namespace
