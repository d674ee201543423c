// Crafted files that would make a naive reader allocate gigabytes or loop for hours must come
// back quickly with a bounded stream.
#include <gtest/gtest.h>

#include <chrono>

#include "midi_file_test_support.h"

namespace {

TEST(HostileFiles, EachReturnsWithinSecondsAndAWellFormedStream) {
  TempDir dir;
  for (const HostileFile& f : HostileFiles()) {
    SCOPED_TRACE(f.name);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ReadFixture(dir, f.bytes), 1);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
    EXPECT_EQ(EngineStream().streamCapacity, 2 * f.bytes.size());
    ASSERT_GE(EngineStream().streamFill, 1u);
    EXPECT_LE(EngineStream().streamFill, EngineStream().streamCapacity);
    EXPECT_EQ(EngineStream().streamData[EngineStream().streamFill - 1], 0x00);
  }
}

TEST(HostileFiles, LateEventKeepsItsTick) {
  TempDir dir;
  ASSERT_EQ(ReadFixture(dir, OneEventAtLateTick()), 1);
  EXPECT_EQ(StreamBytes(), (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40, 0x00}));
}

}  // namespace
