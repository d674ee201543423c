// Zero-filled blocks, the virtual platform's failing allocation, and file blocks with their zero
// tail.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/files.h"
#include "platform/virtual.h"
#include "support/temp_dir.h"

namespace {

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
  const PlatformServices& s = VirtualServices();
  FailAllocationAfter(2);
  void* a = s.allocate(s.context, 8);
  void* b = s.allocate(s.context, 8);
  void* c = s.allocate(s.context, 8);
  void* d = s.allocate(s.context, 8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  for (void* p : {a, b, d})
    s.release(s.context, p);
  FailAllocationAfter(-1);
  // The system's own allocation knows nothing of it.
  FailAllocationAfter(0);
  void* system = AllocateZeroedBlock(8);
  FailAllocationAfter(-1);
  EXPECT_NE(system, nullptr);
  ReleaseBlock(system);
}

// A file block holds the file's bytes and then zeros, whether the file ends inside a page, on
// a page boundary or just past one, and for blocks large enough for pages of their own (ending
// on a huge page's boundary, or with the tail just past one).
TEST(Memory, FileBlocksHoldTheFileThenZeros) {
  TempDir dir;
  constexpr size_t kTail = 131;
  for (size_t bytes : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{12289},
                       size_t{2} << 20, (size_t{4} << 20) - 100}) {
    SCOPED_TRACE(bytes);
    std::vector<unsigned char> content(bytes);
    for (size_t i = 0; i < bytes; ++i)
      content[i] = static_cast<unsigned char>(1 + i % 251);  // never zero
    dir.Write("f.dat", content);
    PlatformFile* file = OpenFileForReading(dir.File("f.dat").c_str());
    ASSERT_NE(file, nullptr);
    uint64_t arrived = 0;
    auto* block = static_cast<const unsigned char*>(LoadFileBlock(file, bytes, kTail, &arrived));
    CloseFile(file);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(arrived, bytes);
    for (size_t i = 0; i < bytes; ++i)
      ASSERT_EQ(block[i], content[i]) << i;
    for (size_t i = bytes; i < bytes + kTail; ++i)
      ASSERT_EQ(block[i], 0) << i;
    ReleaseFileBlock(const_cast<unsigned char*>(block));
  }
  ReleaseFileBlock(nullptr);
}

TEST(Memory, AFileBlockCountsAsAnAllocation) {
  TempDir dir;
  dir.Write("f.dat", std::string("abcd"));
  PlatformFile* file = OpenFileForReading(dir.File("f.dat").c_str());
  ASSERT_NE(file, nullptr);
  uint64_t arrived = 7;
  EXPECT_EQ(LoadFileBlock(file, 0, 8, &arrived), nullptr);  // an empty file
  EXPECT_EQ(arrived, 0u);
  const PlatformServices& s = VirtualServices();
  FailAllocationAfter(0);
  EXPECT_EQ(s.loadFileBlock(s.context, file, 4, 8, &arrived), nullptr);
  FailAllocationAfter(-1);
  CloseFile(file);
}

}  // namespace
