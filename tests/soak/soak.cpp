// The soak: random General MIDI traffic for a long stretch of song time, rendered offline with
// the default bank through the whole engine (built with the sanitizers, any report ends it).
// Afterwards every note is released and, after the release time, no voice may sound. Prints
// the render's hash, so two runs can be compared, and its speed.
//
//   soak [MINUTES=60] [SEED=1]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "host/offline_engine.h"
#include "quavelox.h"
#include "synth/midi_dispatch.h"
#include "units.h"

namespace {

constexpr uint32_t kBlockFrames = 32 * 64;  // 2048 frames, under the MixBuffer's 2205
constexpr uint64_t kReleaseFrames = 30 * kOutputRate;

// FNV-1a over the rendered samples.
struct Hash {
  uint64_t value = 1469598103934665603ull;
  void Add(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const auto s = static_cast<uint16_t>(samples[i]);
      for (uint8_t byte : {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)}) {
        value ^= byte;
        value *= 1099511628211ull;
      }
    }
  }
};

// Random channel messages, in the proportions a song has; the notes it starts are remembered
// so they can all be released at the end.
struct Traffic {
  std::mt19937 rng;
  bool sounding[16][128] = {};
  explicit Traffic(uint32_t seed) : rng(seed) {}

  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

  uint32_t Next() {
    const auto channel = static_cast<uint8_t>(Below(16));
    const uint32_t kind = Below(100);
    if (kind < 45) {
      const auto key = static_cast<uint8_t>(channel == 9 ? 35 + Below(47) : 24 + Below(84));
      sounding[channel][key] = true;
      return MidiWord(0x90 | channel, key, static_cast<uint8_t>(1 + Below(127)));
    }
    if (kind < 85) {
      const auto key = static_cast<uint8_t>(Below(128));
      sounding[channel][key] = false;
      return Below(4) == 0 ? MidiWord(0x90 | channel, key, 0) : MidiWord(0x80 | channel, key, 64);
    }
    if (kind < 89) return MidiWord(0xC0 | channel, static_cast<uint8_t>(Below(128)));
    if (kind < 93) {
      return MidiWord(0xE0 | channel, static_cast<uint8_t>(Below(128)),
                      static_cast<uint8_t>(Below(128)));
    }
    static constexpr uint8_t kControllers[] = {1, 7, 10, 11, 64, 91, 93, 121, 123};
    return MidiWord(0xB0 | channel, kControllers[Below(std::size(kControllers))],
                    static_cast<uint8_t>(Below(128)));
  }

  // Note-offs for every note still down, and every sustain pedal up.
  std::vector<uint32_t> ReleaseAll() {
    std::vector<uint32_t> out;
    for (uint8_t c = 0; c < 16; ++c) {
      out.push_back(MidiWord(0xB0 | c, 64, 0));
      for (uint8_t k = 0; k < 128; ++k) {
        if (sounding[c][k]) out.push_back(MidiWord(0x80 | c, k, 0));
      }
    }
    return out;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1u;
  const auto songFrames = static_cast<uint64_t>(minutes * 60.0 * kOutputRate);

  OfflineEngine engine;
  std::string error;
  if (!engine.LoadBank("", &error)) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }
  engine.Start();
  Traffic traffic(seed);
  Hash hash;
  std::vector<int16_t> played(2 * kBlockFrames);
  uint64_t messages = 0;
  int mostVoices = 0;
  const auto wallStart = std::chrono::steady_clock::now();
  while (engine.framesPlayed() < songFrames) {
    // About 40 messages a second of song, in bursts.
    for (uint32_t n = traffic.Below(8); n > 0; --n, ++messages)
      MidiMessage(traffic.Next());
    engine.Play(kBlockFrames, played.data());
    hash.Add(played.data(), played.size());
    mostVoices = std::max(mostVoices, ActiveVoiceCount(ExportedEngine()));
  }
  for (uint32_t word : traffic.ReleaseAll())
    MidiMessage(word);
  const uint64_t releasedAt = engine.framesPlayed();
  while (engine.framesPlayed() < releasedAt + kReleaseFrames &&
         ActiveVoiceCount(ExportedEngine()) > 0) {
    engine.Play(kBlockFrames, played.data());
    hash.Add(played.data(), played.size());
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const int left = ActiveVoiceCount(ExportedEngine());
  const double seconds = static_cast<double>(engine.framesPlayed()) / kOutputRate;
  std::printf(
      "soak: %.0f s of song, %llu messages, at most %d voices, %.1f s wall (%.0fx real "
      "time), hash %016llx, %d voices left after the release\n",
      seconds, static_cast<unsigned long long>(messages), mostVoices, wall, seconds / wall,
      static_cast<unsigned long long>(hash.value), left);
  return left == 0 ? 0 : 1;
}
