// The live engine as an audio callback drives it, in process: at the engine's own rate a period's
// messages take effect at their offsets, so what comes out is sample for sample what the
// embedding engine renders with the same messages at the same frames, however the frames are cut
// into periods; at a server's rate each note starts within a block and the converter's delay of
// its offset; and nothing on the callback's path allocates, over many periods of notes.
#include "live/live_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/fixture_bank.h"
#include "support/heap_calls.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kEngineRate = 22050;

struct Timed {
  uint64_t frame;  // output frame
  std::vector<uint8_t> bytes;
};

[[maybe_unused]] MidiEvent EventOf(std::initializer_list<uint8_t> bytes) {
  MidiEvent e;
  e.length = static_cast<uint32_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), e.bytes);
  return e;
}

MidiEvent EventOf(const std::vector<uint8_t>& bytes) {
  MidiEvent e;
  e.length = static_cast<uint32_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), e.bytes);
  return e;
}

class LiveRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.File("bank"));
    SineBank().WriteTo(dir_.File("bank"));
  }
  std::string Bank() const { return dir_.File("bank"); }

  // What the renderer plays of `messages` in periods of `period` output frames at `rate`: the
  // left channel, `total` frames.
  std::vector<int16_t> Live(const std::vector<Timed>& messages, uint32_t rate, uint32_t period,
                            uint64_t total) {
    LiveRenderer r;
    std::string error;
    EXPECT_TRUE(r.Open(Bank(), &error)) << error;
    EXPECT_TRUE(r.Prepare(rate, period));
    std::vector<int16_t> out(2 * period), left;
    size_t next = 0;
    for (uint64_t start = 0; start < total; start += period) {
      r.Begin();
      for (; next < messages.size() && messages[next].frame < start + period; ++next)
        r.Take(EventOf(messages[next].bytes), static_cast<uint32_t>(messages[next].frame - start));
      r.Render(out.data(), period);
      for (uint32_t i = 0; i < period; ++i)
        left.push_back(out[2 * i]);
    }
    left.resize(total);
    return left;
  }

  // The embedding engine's render of the same messages, each sent once the frames before it are
  // rendered, in one call a message.
  std::vector<int16_t> Reference(const std::vector<Timed>& messages, uint64_t total) {
    RenderSession s;
    std::string error;
    EXPECT_TRUE(s.Open(Bank(), &error)) << error;
    std::vector<int16_t> all(2 * total), left;
    uint64_t at = 0;
    for (const Timed& m : messages) {
      s.Render(static_cast<uint32_t>(m.frame - at), all.data() + 2 * at);
      at = m.frame;
      s.Message(m.bytes[0] | uint32_t{m.bytes[1]} << 8 |
                (m.bytes.size() > 2 ? uint32_t{m.bytes[2]} << 16 : 0));
    }
    s.Render(static_cast<uint32_t>(total - at), all.data() + 2 * at);
    for (uint64_t i = 0; i < total; ++i)
      left.push_back(all[2 * i]);
    return left;
  }

  TempDir dir_;
};

// A phrase of overlapping notes, controllers and a bend at frames that fall anywhere in blocks
// and periods, up to `gap` frames apart.
std::vector<Timed> Phrase(uint64_t seed, uint64_t total, uint64_t gap) {
  std::mt19937_64 random(seed);
  std::vector<Timed> phrase;
  uint64_t frame = 100;
  while (frame < total - 4000) {
    const auto key = static_cast<uint8_t>(48 + random() % 30);
    phrase.push_back({frame, {0x90, key, static_cast<uint8_t>(40 + random() % 80)}});
    if (random() % 4 == 0)
      phrase.push_back({frame, {0xB0, 7, static_cast<uint8_t>(random() % 128)}});
    if (random() % 5 == 0)
      phrase.push_back({frame + 7, {0xE0, 0, static_cast<uint8_t>(random() % 128)}});
    phrase.push_back({frame + 300 + random() % 3000, {0x80, key, 0}});
    frame += 1 + random() % gap;
  }
  std::stable_sort(phrase.begin(), phrase.end(),
                   [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
  return phrase;
}

// Dense phrases, and sparse ones with seconds of silence between notes (which the renderer
// writes without the engine).
TEST_F(LiveRendererTest, AtTheEnginesRateEveryPeriodingRendersWhatTheEngineRenders) {
  for (const uint64_t gap : {1500u, 40000u}) {
    const uint64_t total = gap > 10000 ? 12 * kEngineRate : 3 * kEngineRate;
    const std::vector<Timed> phrase = Phrase(7, total, gap);
    const std::vector<int16_t> expected = Reference(phrase, total);
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 1000) << "silent phrase";
    for (uint32_t period : {32u, 64u, 100u, 256u, 1024u, 3000u}) {
      const std::vector<int16_t> live = Live(phrase, kEngineRate, period, total);
      const auto differ = std::mismatch(live.begin(), live.end(), expected.begin());
      EXPECT_TRUE(differ.first == live.end())
          << "gaps up to " << gap << ", " << period << "-frame periods: first differ at frame "
          << differ.first - live.begin();
    }
  }
}

// Where sound starts after quiet in `s`: the first sample past `threshold` after 4,000 quiet ones.
std::vector<size_t> Onsets(const std::vector<int16_t>& s, int threshold) {
  std::vector<size_t> onsets;
  size_t quiet = 4000;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) < threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= 4000) onsets.push_back(i);
    quiet = 0;
  }
  return onsets;
}

TEST_F(LiveRendererTest, AtAServersRateEachNoteStartsWithinABlockAndTheConverterOfItsFrame) {
  for (uint32_t period : {64u, 256u}) {
    constexpr uint32_t kRate = 48000;
    // Short notes well apart, at offsets all over their periods.
    std::vector<Timed> notes;
    for (uint64_t i = 0; i < 12; ++i) {
      const uint64_t on = kRate / 2 + i * kRate / 4 + (i * 37) % period;
      notes.push_back({on, {0x90, static_cast<uint8_t>(60 + i), 100}});
      notes.push_back({on + kRate / 20, {0x80, static_cast<uint8_t>(60 + i), 0}});
    }
    const std::vector<int16_t> live = Live(notes, kRate, period, 4 * kRate);
    // The sine bank's own attack, as the engine renders it at its rate.
    const std::vector<Timed> one = {{1000, {0x90, 60, 100}}};
    const std::vector<size_t> own = Onsets(Reference(one, 3000), 300);
    ASSERT_EQ(own.size(), 1u);
    const double attack = static_cast<double>(own[0] - 1000) / kEngineRate;
    const std::vector<size_t> onsets = Onsets(live, 300);
    ASSERT_EQ(onsets.size(), 12u) << period;
    for (size_t i = 0; i < onsets.size(); ++i) {
      const double late = static_cast<double>(onsets[i]) / kRate -
                          static_cast<double>(notes[2 * i].frame) / kRate - attack;
      // Up to a block (1.45 ms) for the grid, and the converter's 2.3 ms at most.
      EXPECT_GE(late, 0.0) << period << "-frame periods, note " << i;
      EXPECT_LT(late, 0.00145 + 0.0023) << period << "-frame periods, note " << i;
    }
  }
}

#ifndef QUAVELOX_SANITIZED
TEST_F(LiveRendererTest, TheCallbacksPathAllocatesNothing) {
  for (uint32_t rate : {kEngineRate, 48000u}) {
    LiveRenderer r;
    std::string error;
    ASSERT_TRUE(r.Open(Bank(), &error)) << error;
    ASSERT_TRUE(r.Prepare(rate, 256));
    MidiRing dump;
    r.DumpTo(&dump);
    std::vector<float> left(256), right(256);
    std::mt19937 random(3);
    MidiEvent taken;
    StartCountingHeapCalls();
    // 20,000 periods (107 s at 48 kHz) of chords, controllers, resets and all notes off.
    for (int period = 0; period < 20000; ++period) {
      r.Begin();
      const auto key = static_cast<uint8_t>(40 + random() % 50);
      if (period % 7 == 0) r.Take(EventOf({0x90, key, 100}), random() % 256);
      if (period % 7 == 3) r.Take(EventOf({0x80, key, 0}), random() % 256);
      if (period % 97 == 0) r.Take(EventOf({0xC0, static_cast<uint8_t>(random() % 128)}), 5);
      if (period % 89 == 0) r.Take(EventOf({0xB0, 64, 127}), 9);
      if (period % 499 == 0) r.Take(EventOf({0xB0, 123, 0}), 30);
      if (period % 1999 == 0) r.Take(EventOf({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), 200);
      r.Render(left.data(), right.data(), 256);
      while (dump.Pop(&taken)) {
      }
    }
    r.RequestRelease();
    r.Begin();
    r.Render(left.data(), right.data(), 256);
    const long heapCalls = StopCountingHeapCalls();
    EXPECT_TRUE(r.Released());
    EXPECT_EQ(heapCalls, 0) << rate << " Hz";
  }
}
#endif

}  // namespace
