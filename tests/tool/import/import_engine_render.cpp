/*
 * Renders one note at a time by playing the engine in fixed blocks and collecting the output as
 * mono until the requested length is reached.
 */
#include "tool/import/import_engine_render.h"

#include "quavelox.h"
#include "synth/midi_dispatch.h"
#include "units.h"

namespace {

constexpr uint32_t kBlockFrames = 1024;

}  // namespace

NoteRenderer::NoteRenderer(const std::string& bankDir) {
  loaded_ = engine_.LoadBank(bankDir, &error_);
}

std::vector<double> NoteRenderer::RenderNote(uint8_t channel, uint8_t program, uint8_t key,
                                             double seconds) {
  engine_.Start();
  MidiMessage(MidiWord(0xC0 | channel, program));
  MidiMessage(MidiWord(0x90 | channel, key, 100));
  const size_t wanted = static_cast<size_t>(seconds * kOutputRate);
  std::vector<double> mono;
  std::vector<int16_t> block(2 * kBlockFrames);
  while (mono.size() < wanted) {
    // Read before Play, this is the index of the block's first frame, which lets the loop below
    // drop the first kRingFrames frames. Dividing the sum of two 16-bit channels by 65536 averages
    // them and scales to ±1.
    const uint64_t first = engine_.framesPlayed();
    engine_.Play(kBlockFrames, block.data());
    // What a tick renders plays one lap of the ring later.
    for (uint32_t f = 0; f < kBlockFrames; ++f)
      if (first + f >= kRingFrames && mono.size() < wanted)
        mono.push_back((block[2 * f] + block[2 * f + 1]) / 65536.0);
  }
  StopMidi();
  return mono;
}
