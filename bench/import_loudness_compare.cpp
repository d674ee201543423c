// Loudness and pitch of an imported bank through the engine, against FluidSynth's rendering of
// the same notes (import_loudness.sh renders those and runs this program).
//
// Notes: middle C, velocity 100, for 1 s on every General MIDI program, then each drum key
// 35-81 for 0.5 s, one note every 3 s in FluidSynth's raw 16-bit stereo output at 22050 Hz.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "banks/gm_names.h"
#include "tool/import/import_audio_measure.h"
#include "tool/import/import_engine_render.h"
#include "units.h"

namespace {

// Note n starts at frame n * 66150 of the raw stream, so this must equal the spacing used when the
// FluidSynth file was rendered, or each window slides off its note.
constexpr double kSpacingSeconds = 3;
constexpr double kMiddleC = 261.6255653;

// One row per note, measured the same way on both sides. main fills the vector with programs 0-127
// at indices 0-127 and drums from 128 on, and its calls to Spread rely on that order.
struct Note {
  std::string name;
  double ourDb, fluidDb, ourF0, fluidF0, ourPartial, fluidPartial;
  // False for programs 112-127 and for drums, which keeps them out of the pitch columns, the
  // in-tune counts and the cents list.
  bool pitched;
};

// Cuts note `index` out of the interleaved stream and folds it to mono: dividing the sum of both
// channels by 65536 averages them and scales to +-1, so 16384 and 16384 give 0.5. A stream that
// ends early yields a shorter or empty window without an error.
std::vector<double> Window(const std::vector<int16_t>& raw, int index, double seconds) {
  const size_t first = static_cast<size_t>(index * kSpacingSeconds * kOutputRate);
  const size_t count = static_cast<size_t>(seconds * kOutputRate);
  std::vector<double> out;
  for (size_t f = first; f < first + count && 2 * f + 1 < raw.size(); ++f)
    out.push_back((raw[2 * f] + raw[2 * f + 1]) / 65536.0);
  return out;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1) + 0.5)];
}

// Covers notes first up to but not including end, which must hold at least one note. The last line
// takes percentiles of the per-note differences, which is not the same as subtracting the two
// engines' percentiles.
void Spread(const char* what, const std::vector<Note>& notes, size_t first, size_t end) {
  std::vector<double> ours, fluid, diff;
  for (size_t i = first; i < end; ++i) {
    ours.push_back(notes[i].ourDb);
    fluid.push_back(notes[i].fluidDb);
    diff.push_back(notes[i].ourDb - notes[i].fluidDb);
  }
  // Returns iterators into the vector passed, so it takes a reference; a copy would leave them
  // dangling.
  auto minmax = [](const std::vector<double>& v) {
    return std::minmax_element(v.begin(), v.end());
  };
  const auto o = minmax(ours), f = minmax(fluid);
  std::printf("%s: engine RMS %.1f .. %.1f dB (spread %.1f dB, 10th-90th percentile %.1f dB)\n",
              what, *o.first, *o.second, *o.second - *o.first,
              Percentile(ours, 0.9) - Percentile(ours, 0.1));
  std::printf("%s: fluidsynth RMS %.1f .. %.1f dB (spread %.1f dB, 10th-90th percentile %.1f dB)\n",
              what, *f.first, *f.second, *f.second - *f.first,
              Percentile(fluid, 0.9) - Percentile(fluid, 0.1));
  std::printf(
      "%s: engine minus fluidsynth: median %+.1f dB, 10th-90th percentile %+.1f .. %+.1f dB\n",
      what, Percentile(diff, 0.5), Percentile(diff, 0.1), Percentile(diff, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BANK_DIR FLUIDSYNTH_RAW\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[2], "rb");
  if (!f) {
    std::fprintf(stderr, "can't open %s\n", argv[2]);
    return 1;
  }
  std::vector<int16_t> raw;
  int16_t buffer[8192];
  size_t n;
  // fread counts whole 2-byte items, so n is in samples and an odd last byte is dropped.
  while ((n = std::fread(buffer, 2, 8192, f)) > 0)
    raw.insert(raw.end(), buffer, buffer + n);
  std::fclose(f);

  NoteRenderer engine(argv[1]);
  if (!engine.loaded()) {
    std::fprintf(stderr, "can't load the bank in %s\n", argv[1]);
    return 1;
  }
  std::vector<Note> notes;
  for (int p = 0; p < 128; ++p) {
    const std::vector<double> ours = engine.RenderNote(0, static_cast<uint8_t>(p), 60, 1.0);
    const std::vector<double> fluid = Window(raw, p, 1.0);
    notes.push_back({std::to_string(p) + " " + GeneralMidiProgramName(p), RmsDb(ours), RmsDb(fluid),
                     Fundamental(ours, kOutputRate), Fundamental(fluid, kOutputRate),
                     StrongestPartial(ours, kOutputRate), StrongestPartial(fluid, kOutputRate),
                     p < 112});
  }
  // Drums follow the 128 programs in the stream: key 35 is note 128, starting at 384 s, and key 81
  // is note 174.
  for (int key = 35; key <= 81; ++key) {
    const std::vector<double> ours = engine.RenderNote(9, 0, static_cast<uint8_t>(key), 0.5);
    const std::vector<double> fluid = Window(raw, 128 + key - 35, 0.5);
    // The four zeros fill the pitch fields, which are not read while pitched is false.
    notes.push_back({"drum " + std::to_string(key) + " " + GeneralMidiDrumName(key), RmsDb(ours),
                     RmsDb(fluid), 0, 0, 0, 0, false});
  }

  std::printf("%-34s %8s %8s %7s  %9s %9s  %9s %9s\n", "note", "engine", "fluid", "diff", "f0",
              "fluid f0", "partial", "fluid");
  for (const Note& x : notes) {
    std::printf("%-34s %8.1f %8.1f %+7.1f", x.name.c_str(), x.ourDb, x.fluidDb,
                x.ourDb - x.fluidDb);
    if (x.pitched)
      std::printf("  %9.2f %9.2f  %9.2f %9.2f", x.ourF0, x.fluidF0, x.ourPartial, x.fluidPartial);
    std::printf("\n");
  }
  std::printf("\n");
  Spread("programs", notes, 0, 128);
  Spread("drums", notes, 128, notes.size());

  int ourInTune = 0, fluidInTune = 0, ourPartialInTune = 0, fluidPartialInTune = 0, pitched = 0;
  for (const Note& x : notes) {
    if (!x.pitched) continue;
    ++pitched;
    // The comparison adds 0 or 1. Ten cents is a ratio of about 1.0058, or 1.5 Hz at middle C.
    ourInTune += std::fabs(CentsFromAnOctaveOf(x.ourF0, kMiddleC)) <= 10;
    fluidInTune += std::fabs(CentsFromAnOctaveOf(x.fluidF0, kMiddleC)) <= 10;
    ourPartialInTune += std::fabs(CentsFromAnOctaveOf(x.ourPartial, kMiddleC)) <= 10;
    fluidPartialInTune += std::fabs(CentsFromAnOctaveOf(x.fluidPartial, kMiddleC)) <= 10;
  }
  std::printf(
      "pitch, programs 0-111: fundamental within 10 cents of an octave of middle C: engine %d, "
      "fluidsynth %d of %d\n",
      ourInTune, fluidInTune, pitched);
  std::printf(
      "pitch, programs 0-111: strongest partial within 10 cents of an octave of middle C: "
      "engine %d, fluidsynth %d of %d\n",
      ourPartialInTune, fluidPartialInTune, pitched);
  std::printf("pitch, engine against fluidsynth (fundamentals, octaves folded):\n");
  for (const Note& x : notes) {
    if (!x.pitched) continue;
    // The reference here is FluidSynth's fundamental, not middle C, so a detuning that both
    // renderings share cancels out and only disagreements are listed.
    const double d = CentsFromAnOctaveOf(x.ourF0, x.fluidF0);
    if (std::fabs(d) > 10) std::printf("  %-34s %+7.1f cents\n", x.name.c_str(), d);
  }
  return 0;
}
