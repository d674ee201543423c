// The ring between the MIDI driver's thread and the tool's, with both running at once: every
// message arrives whole and in order, or is counted as dropped.
#include <gtest/gtest.h>

#include <thread>

#include "live/midi_ring.h"

namespace {

TEST(MidiRingThreads, EveryMessageArrivesWholeInOrderOrIsCounted) {
  auto ring = std::make_unique<MidiRing>();
  constexpr uint32_t kMessages = 200000;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kMessages; ++i) {
      // A length that varies with the number, so a torn slot shows.
      uint8_t bytes[16];
      const size_t length = 4 + i % 12;
      for (size_t b = 0; b < length; ++b)
        bytes[b] = static_cast<uint8_t>(i >> (8 * (b % 4)));
      ring->Push(static_cast<double>(i), bytes, length);
    }
  });
  uint64_t received = 0, dropped = 0;
  int64_t previous = -1;
  MidiEvent e;
  while (received + dropped < kMessages) {
    dropped += ring->TakeDropped();
    if (!ring->Pop(&e)) {
      std::this_thread::yield();
      continue;
    }
    const auto i = static_cast<uint32_t>(e.seconds);
    ASSERT_GT(static_cast<int64_t>(i), previous);
    previous = i;
    ASSERT_EQ(e.length, 4 + i % 12);
    for (size_t b = 0; b < e.length; ++b)
      ASSERT_EQ(e.bytes[b], static_cast<uint8_t>(i >> (8 * (b % 4))));
    ++received;
  }
  producer.join();
  EXPECT_EQ(received + dropped + ring->TakeDropped(), kMessages);
  EXPECT_GT(received, 0u);
}

}  // namespace
