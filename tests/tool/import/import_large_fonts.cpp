/*
 * Builds two fonts of sine tones that are too large for the sample memory, one a mix of long,
 * looped and short sounds, the other bright one-shots throughout. A sound is appended to the font
 * first and its index goes into a zone; the zones make an instrument, and a preset then points at
 * the instrument just appended. Nothing is random, so repeated calls give equal fonts.
 */
#include "tool/import/import_large_fonts.h"

#include <cmath>
#include <string>

#include "import/fit_grade.h"

namespace {

int Add(TestFont* font, TestSample s) {
  font->samples.push_back(std::move(s));
  return static_cast<int>(font->samples.size() - 1);
}

void AddProgram(TestFont* font, int program, TestInstrument instrument) {
  font->instruments.push_back(std::move(instrument));
  font->presets.push_back(WholePreset(static_cast<uint16_t>(program), 0,
                                      static_cast<int>(font->instruments.size() - 1)));
}

// A one-shot tone of `seconds` at 22050 Hz.
TestSample Tone(const std::string& name, double seconds, double hz, uint8_t root) {
  TestSample s;
  s.name = name;
  s.root = root;
  const size_t length = static_cast<size_t>(seconds * 22050);
  // The cycles follow from the truncated length, so the pitch stays `hz` whatever was cut off: 1.8
  // s at 220 Hz gives 39690 samples and 396 cycles.
  s.data = SineCycles(length, static_cast<double>(length) * hz / 22050);
  return s;
}

}  // namespace

TestFont OverflowingFont() {
  TestFont font;
  TestInstrument piano{"piano", {}};
  for (int i = 0; i < 8; ++i) {
    TestSample s;
    s.name = "piano" + std::to_string(i);
    s.root = static_cast<uint8_t>(24 + 12 * i);
    const double hz = 440.0 * std::pow(2.0, (s.root - 69) / 12.0);
    // Half a second of whole periods.
    const uint32_t loop = static_cast<uint32_t>(std::lround(22050 / hz * std::round(hz / 2)));
    // The lowest sound, root 24 at about 32.7 Hz, gets 16 periods: a loop of 10788 samples, from
    // 44100 to 54888.
    s.loopStart = 44100;
    s.loopEnd = 44100 + loop;
    // Eight samples past the loop's end continue the same wave, for a reader that looks beyond it.
    s.data = SineCycles(s.loopEnd + 8, hz * (s.loopEnd + 8) / 22050.0);
    const int lo = i == 0 ? 0 : 18 + 12 * i, hi = i == 7 ? 127 : 29 + 12 * i;
    piano.zones.push_back({{KeyRange(lo, hi), Looping(), SampleId(Add(&font, s))}});
  }
  AddProgram(&font, 0, piano);
  for (int p = 1; p < kFirstShortLoopProgram; ++p)
    AddProgram(&font, p, {"long", {{{SampleId(Add(&font, Tone("long", 1.8, 220, 60)))}}}});
  for (int p = kFirstShortLoopProgram; p < 128; ++p) {
    TestSample s = Tone("short", 1300 / 22050.0, 441, 69);
    // 441 Hz has a period of 50 samples, so these 1050 samples hold 21 whole periods and wrap
    // without a step.
    s.loopStart = 200;
    s.loopEnd = 1250;
    AddProgram(&font, p, {"short", {{{Looping(), SampleId(Add(&font, s))}}}});
  }
  TestInstrument kit{"kit", {}};
  const double seconds[] = {0.3, 0.3, 0.5, 0.2, 4, 4};
  // Kept across iterations: key 36 follows 35 in the key list and reuses its index.
  int sample = -1;
  for (size_t i = 0; i < std::size(kLargeFontDrumKeys); ++i) {
    const int key = kLargeFontDrumKeys[i];
    if (key != 36)  // the kick plays keys 35 and 36
      sample = Add(&font, Tone("drum" + std::to_string(key), seconds[i], 100.0 + 50 * i, 60));
    kit.zones.push_back({{KeyRange(key, key), Gen(58, 60), SampleId(sample)}});
  }
  font.instruments.push_back(kit);
  font.presets.push_back(WholePreset(0, 128, static_cast<int>(font.instruments.size() - 1)));
  return font;
}

TestFont UnfittableFont() {
  // A little longer than one-shots may be cut to; each root is its zone's lowest key, so no
  // sound plays below or above its recorded pitch where a lower rate would lose nothing.
  const double seconds = std::end(kFitLadder)[-1].maxOneShotSeconds * 1.05;
  TestFont font;
  // No two zones share a sound, so the programs alone bring 256 of them and the kit six more.
  for (int p = 0; p < 128; ++p) {
    TestInstrument two{"two", {}};
    two.zones.push_back({{KeyRange(0, 63), SampleId(Add(&font, Tone("low", seconds, 8000, 0)))}});
    two.zones.push_back(
        {{KeyRange(64, 127), SampleId(Add(&font, Tone("high", seconds, 8000, 64)))}});
    AddProgram(&font, p, two);
  }
  TestInstrument kit{"kit", {}};
  for (int key : kLargeFontDrumKeys) {
    const int sample = Add(&font, Tone("drum", seconds, 8000, static_cast<uint8_t>(key)));
    kit.zones.push_back({{KeyRange(key, key), SampleId(sample)}});
  }
  font.instruments.push_back(kit);
  font.presets.push_back(WholePreset(0, 128, static_cast<int>(font.instruments.size() - 1)));
  return font;
}
