/*
 * Checks that blocks arrive zeroed, that a zero-size request yields null, and that a test can make
 * one chosen allocation fail.
 */
#include "platform/memory.h"
#include "platform/virtual.h"

#include <gtest/gtest.h>

TEST(Memory, BlocksAreZeroFilledAndEmptyBlocksAreNotAllocated) {
  EXPECT_EQ(AllocateZeroedBlock(0), nullptr);
  auto* p = static_cast<unsigned char*>(AllocateZeroedBlock(4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(p[i], 0) << i;
  ReleaseBlock(p);
  ReleaseBlock(nullptr);
}

TEST(Memory, FailureHookFailsExactlyTheChosenAllocation) {
  // Two allocations pass, the third fails and the fourth passes again, so the hook spends itself
  // on one failure.
  FailAllocationAfter(2);
  void* a = AllocateZeroedBlock(8);
  void* b = AllocateZeroedBlock(8);
  void* c = AllocateZeroedBlock(8);
  void* d = AllocateZeroedBlock(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  for (void* p : {a, b, d})
    ReleaseBlock(p);
  FailAllocationAfter(-1);
}
