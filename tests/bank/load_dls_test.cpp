// LoadDls from bank files on disk: what each bad file or failed allocation shows, returns and
// leaves loaded, and a small bank read back field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bank/bank_loader.h"
#include "bank_test_env.h"
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "mix/echo_line.h"
#include "platform/memory.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/fixture_bank.h"
#include "synth/voice_pool.h"
#include "units.h"

namespace {

// Which block references are set, one bit each, in the order LoadDls allocates them.
enum : unsigned {
  // Each bit's position is the index of the matching pointer in LoadedBlocks' refs array, so a
  // block added or moved here must be added or moved there too.
  kProgramMapBit = 1 << 0,
  kSpareTableBit = 1 << 1,
  kInstrumentsBit = 1 << 2,
  kDrumMapBit = 1 << 3,
  kDrumsBit = 1 << 4,
  kSamplesBit = 1 << 5,
  kMixBit = 1 << 6,
  kEchoInBit = 1 << 7,
  kEchoOutBit = 1 << 8,
  kWaveHeadBit = 1 << 9,
  kRingBit = 1 << 10,
};
// The five blocks filled from the table file. This is what stays loaded when the table was read in
// full and the sample file is what fails.
constexpr unsigned kTableBits =
    kProgramMapBit | kSpareTableBit | kInstrumentsBit | kDrumMapBit | kDrumsBit;
// Eleven ones, 0x7FF: the shift count is the number of bits in the enum above and has to grow with
// it.
constexpr unsigned kAllBits = (1u << 11) - 1;

// Turns the exported block pointers into one mask, so a test can compare everything a load left
// behind in a single check. A non-null pointer at index 5 gives 1 << 5, which is kSamplesBit. It
// tells that a block exists, not what it holds.
unsigned LoadedBlocks() {
  const void* refs[] = {ExportedBlocks().bank.table.programMap,
                        ExportedBlocks().bank.table.spareTable,
                        ExportedBlocks().bank.table.instrumentRegions,
                        ExportedBlocks().bank.table.drumMap,
                        ExportedBlocks().bank.table.drumRegions,
                        ExportedBlocks().bank.samples.sampleMemory,
                        ExportedBlocks().mixBuffer,
                        ExportedBlocks().echo.inputHistory,
                        ExportedBlocks().echo.outputHistory,
                        ExportedBlocks().waveHead,
                        ExportedBlocks().ring};
  unsigned bits = 0;
  for (unsigned i = 0; i < std::size(refs); ++i) {
    if (refs[i]) bits |= 1u << i;
  }
  return bits;
}

// A bank file's name that names no regular file: one under /proc, whose size can't be told; on
// Windows, which has no /proc, a directory.
void NotARegularFile(const std::string& path) {
#if defined(_WIN32)
  std::filesystem::create_directory(path);
#else
  // The first argument is the target and the second the link to create. This overload throws if
  // path already exists, so callers pass a name in a fresh directory, as BadFiles does for each
  // case.
  std::filesystem::create_symlink("/proc/self/status", path);
#endif
}

// Two programs (one with two key ranges), two drum keys, 40 samples.
FixtureBank SmallBank() {
  // The regions below point into one shared 40-sample ramp at different offsets from start.
  // Several tests rely on the resulting totals of 3 instrument records, 2 drum records and 40
  // samples, so changing them here means changing the counts there.
  FixtureBank bank;
  std::vector<int16_t> wave;
  // A ramp from -20000 to 19000 in steps of 1000: every sample differs from the others, so a
  // shifted or byte-swapped read shows up.
  for (int i = 0; i < 40; ++i)
    wave.push_back(static_cast<int16_t>(i * 1000 - 20000));
  uint32_t start = bank.AddSamples(wave);

  Region low = LoopedRegion(start, 2, 17, 55, 59);
  // The values set from here on are all different, and some are negative or fractional, so a field
  // decoded from its neighbour's place, with the wrong sign or as the wrong type fails the
  // comparison.
  low.fineTune = -12;
  // In the units of Voice's envelope fields, 10 ticks of 1638.3 climb to 16383, just under the
  // 16384 of 0 dB, and 200 ticks of -0.05 dB fall by 10 dB.
  low.attackTicks = 10;
  low.decayTicks = 200;
  low.attackStep = 1638.3f;
  low.decayStep = -0.05f;
  low.releaseStep = -1.5f;
  low.lfoInterval = 4;
  low.lfoDelay = 30;
  low.lfoDepthStep = -3;
  low.lfoPitchStep = 7;
  low.lfoFlags = 3;
  Region high = OneShotRegion(start + 20, 18, 67);
  // Two key ranges of one program become two neighbouring records, 0 and 1, so the next program's
  // region is record 2.
  bank.AddProgram(0, {low, high});
  // A program number above 127 checks that it is kept unsigned: 129 read back as a signed byte
  // would be -127.
  bank.AddProgram(129, {LoopedRegion(start + 5, 0, 30, 60)});
  bank.AddDrum(36, OneShotRegion(start, 38, 36));
  // Key 127 is the last entry of the 128-key drum map, so a map read one entry short would miss
  // it.
  bank.AddDrum(127, OneShotRegion(start + 10, 20, 40));
  // Counts down from 255 to 0, so neither a zero-filled table nor one holding its own indexes
  // would pass for it.
  for (int i = 0; i < 256; ++i)
    bank.spareTable[i] = static_cast<uint8_t>(255 - i);
  for (size_t i = 0; i < bank.keyTrack.size(); ++i) {
    // The cast keeps the value modulo 256: entry 37 is 259, stored as 3. Neighbouring bytes always
    // differ, so data read one byte off does not match.
    bank.keyTrack[i] = static_cast<uint8_t>(i * 7);
  }
  return bank;
}

// Compares the members one by one, so a failure names the field and padding bytes play no part.
// The floats are compared exactly: a step has to come back from the file without any rounding.
void ExpectSameRegion(const Region& a, const Region& b) {
  EXPECT_EQ(a.sampleStart, b.sampleStart);
  EXPECT_EQ(a.rootKey, b.rootKey);
  EXPECT_EQ(a.fineTune, b.fineTune);
  EXPECT_EQ(a.keyHigh, b.keyHigh);
  EXPECT_EQ(a.looped, b.looped);
  EXPECT_EQ(a.loopStart, b.loopStart);
  EXPECT_EQ(a.loopEnd, b.loopEnd);
  EXPECT_EQ(a.attackTicks, b.attackTicks);
  EXPECT_EQ(a.decayTicks, b.decayTicks);
  EXPECT_EQ(a.attackStep, b.attackStep);
  EXPECT_EQ(a.decayStep, b.decayStep);
  EXPECT_EQ(a.releaseStep, b.releaseStep);
  EXPECT_EQ(a.lfoInterval, b.lfoInterval);
  EXPECT_EQ(a.lfoDelay, b.lfoDelay);
  EXPECT_EQ(a.lfoDepthStep, b.lfoDepthStep);
  EXPECT_EQ(a.lfoPitchStep, b.lfoPitchStep);
  EXPECT_EQ(a.lfoFlags, b.lfoFlags);
  EXPECT_EQ(a.program, b.program);
}

using LoadDlsTest = BankTest;

// WriteTo puts both files into dir_, which BankTest made the current directory, and LoadDls finds
// them there. The fixture's own vectors then serve as the expected values for everything loaded.
TEST_F(LoadDlsTest, SmallBankReadsBackFieldByField) {
  const FixtureBank bank = SmallBank();
  bank.WriteTo(dir_.path());
  // An assertion rather than an expectation, because the checks below read through block pointers
  // that a failed load leaves null.
  ASSERT_EQ(LoadDls(), 1);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(LoadedBlocks(), kAllBits);

  for (int p = 0; p < 256; ++p)
    EXPECT_EQ(ProgramMapEntry(ExportedBlocks().bank.table, p), bank.programMap[p]) << p;
  for (int k = 0; k < 128; ++k)
    EXPECT_EQ(DrumMapEntry(ExportedBlocks().bank.table, k), bank.drumMap[k]) << k;
  // Key 200 lies outside the 128 entries and must give -1, the same answer as a key without a
  // drum, instead of a read past the map.
  EXPECT_EQ(DrumMapEntry(ExportedBlocks().bank.table, 200), -1);
  EXPECT_EQ(std::vector<uint8_t>(ExportedBlocks().bank.table.spareTable,
                                 ExportedBlocks().bank.table.spareTable + 256),
            bank.spareTable);
  // The key-track data lives in the engine's lifecycle state and not in an exported block, so the
  // LoadedBlocks mask says nothing about it and it is compared here.
  EXPECT_EQ(std::vector<uint8_t>(ExportedEngine().lifecycle.keyTrackTable,
                                 ExportedEngine().lifecycle.keyTrackTable + kKeyTrackBytes),
            bank.keyTrack);

  // The count is asserted first, so that the loop decodes no record that was not loaded.
  ASSERT_EQ(ExportedBlocks().bank.table.instrumentCount, 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectSameRegion(DecodeRegion(InstrumentRecord(ExportedBlocks().bank.table, i)),
                     bank.instruments[i]);
  }
  // The loop above compares against the fixture, which would also pass if both sides held the same
  // wrong number. The literal pins it.
  EXPECT_EQ(DecodeRegion(InstrumentRecord(ExportedBlocks().bank.table, 2)).program, 129);
  ASSERT_EQ(ExportedBlocks().bank.table.drumCount, 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ExpectSameRegion(DecodeRegion(DrumRecord(ExportedBlocks().bank.table, i)), bank.drums[i]);
  }

  // 40 samples of 2 bytes each.
  EXPECT_EQ(ExportedBlocks().bank.samples.sampleFileBytes, 80u);
  ASSERT_EQ(ExportedBlocks().bank.samples.sampleCount, 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(ExportedBlocks().bank.samples.sampleMemory[i], bank.samples[i]) << i;
  // The zero tail past the last sample, for interpolation past a loop's end.
  for (uint32_t i = 40; i < 40 + kSampleGuardSamples; ++i) {
    EXPECT_EQ(ExportedBlocks().bank.samples.sampleMemory[i], 0) << i;
  }
  // Looking at the last entry of each buffer checks that the zeroing reaches the end, and lets a
  // memory checker notice a block allocated too short.
  EXPECT_EQ(ExportedBlocks().mixBuffer[kMixBufferEntries - 1], 0);
  EXPECT_EQ(ExportedBlocks().echo.outputHistory[kEchoSamples - 1], 0);
  EXPECT_EQ(ExportedBlocks().ring[kRingSamples - 1], 0);
}

// Each case writes its own pair of files, then checks the result, the message and the blocks left
// behind. A failed load keeps what it had allocated up to that point: a cut in the drum records,
// for instance, leaves even the drum block set, since it is allocated before its records are read.
TEST_F(LoadDlsTest, BadFiles) {
  const std::vector<uint8_t> table = SmallBank().TableBytes();
  const std::vector<uint8_t> wave = SmallBank().WaveBytes();
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> write;
    int32_t result;
    std::vector<std::string> messages;
    unsigned blocks;
  };
  auto cut = [&](size_t length) {
    // length is captured by value because cut's parameter is gone by the time the case runs. table
    // and wave outlive the cases and are captured by reference.
    return [&table, &wave, length](const TempDir& d) {
      d.Write("DLSTable.DAT", std::vector<unsigned char>(table.begin(), table.begin() + length));
      d.Write("DLSWave.dat", wave);
    };
  };
  const std::vector<Case> cases = {
      {"missing table file",
       [&](const TempDir& d) { d.Write("DLSWave.dat", wave); },
       0,
       {"MIDI File Parser: Table File Open Error"},
       0},
      {"N negative",
       [&](const TempDir& d) {
         // A copy, because the cases after this one still need the unchanged table.
         std::vector<unsigned char> t = table;
         // Sets the sign bit in the high byte of the little-endian 16-bit count: the stored 3
         // becomes 0x8003, which is -32765.
         t[kInstrumentCountOffset + 1] = 0x80;
         d.Write("DLSTable.DAT", t);
         d.Write("DLSWave.dat", wave);
       },
       0,
       {"MIDI File Parser: Read Instrument Data Error"},
       kProgramMapBit | kSpareTableBit},
      {"ends inside the key-track data",
       cut(KeyTrackOffset(3) + 1000),
       0,
       {"MIDI File Parser: Read KeyTrack Data Error"},
       kProgramMapBit | kSpareTableBit | kInstrumentsBit},
      {"ends inside the drum records",
       cut(table.size() - 70),
       0,
       {"MIDI File Parser: Read Drum Data Error"},
       kTableBits},
      {"extra bytes after the drum records",
       [&](const TempDir& d) {
         std::vector<unsigned char> t = table;
         // Surplus bytes at the end are no error: the counts in the table decide how much is read.
         t.insert(t.end(), 300, 0x5A);
         d.Write("DLSTable.DAT", t);
         d.Write("DLSWave.dat", wave);
       },
       1,
       {},
       kAllBits},
      {"missing sample file",
       [&](const TempDir& d) { d.Write("DLSTable.DAT", table); },
       0,
       {"MIDI File Parser: WAVE Data File Open Error"},
       kTableBits},
      {"empty sample file",
       [&](const TempDir& d) {
         d.Write("DLSTable.DAT", table);
         // An empty file does open, so the load gets one step further than with a missing one and
         // reports the sample buffer instead of the file.
         d.Write("DLSWave.dat", std::vector<unsigned char>());
       },
       0,
       {"Quavelle: Can't Alloc WaveTable Buffer"},
       kTableBits},
      // A file whose size can't be told is one that can't be opened, as a FIFO is.
      {"table file under /proc",
       [&](const TempDir& d) {
         NotARegularFile(d.File("DLSTable.DAT"));
         d.Write("DLSWave.dat", wave);
       },
       0,
       {"MIDI File Parser: Table File Open Error"},
       0},
      {"sample file under /proc",
       [&](const TempDir& d) {
         d.Write("DLSTable.DAT", table);
         NotARegularFile(d.File("DLSWave.dat"));
       },
       0,
       {"MIDI File Parser: WAVE Data File Open Error"},
       kTableBits},
      {"odd-sized sample file",
       [&](const TempDir& d) {
         std::vector<unsigned char> w = wave;
         w.push_back(0x7F);
         d.Write("DLSTable.DAT", table);
         d.Write("DLSWave.dat", w);
       },
       1,
       {},
       kAllBits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, blocks left by the previous case would still be counted, and after a case that
    // loads fully the mask would show all eleven.
    ReleaseLoadedBlocks();
    ClearRecordedNotices();
    TempDir files;
    c.write(files);
    // Declared after files, so it is destroyed first and the old current directory is back before
    // the temporary one goes.
    ScopedWorkingDirectory in(files.path());
    EXPECT_EQ(LoadDls(), c.result);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(LoadedBlocks(), c.blocks);
  }
}

TEST_F(LoadDlsTest, OddTrailingByteIsLoadedButBelongsToNoSample) {
  FixtureBank bank = SmallBank();
  bank.WriteTo(dir_.path());
  std::vector<unsigned char> wave = bank.WaveBytes();
  wave.push_back(0x7F);
  dir_.Write("DLSWave.dat", wave);

  ASSERT_EQ(LoadDls(), 1);
  // The file size counts the odd byte, while the sample count rounds down: 81 / 2 = 40.
  EXPECT_EQ(ExportedBlocks().bank.samples.sampleFileBytes, 81u);
  EXPECT_EQ(ExportedBlocks().bank.samples.sampleCount, 40u);
  // Viewed as bytes, because the trailing byte fills just half of the sample at index 40. The
  // other half, byte 81, has to be zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(ExportedBlocks().bank.samples.sampleMemory);
  EXPECT_EQ(bytes[80], 0x7F);
  EXPECT_EQ(bytes[81], 0);
  // The guard starts one sample later than for an even file, after the half-filled sample 40, and
  // still has its full length.
  for (uint32_t i = 41; i < 41 + kSampleGuardSamples; ++i) {
    EXPECT_EQ(ExportedBlocks().bank.samples.sampleMemory[i], 0) << i;
  }
}

// The loaded samples are the engine's own: a sample file shrunk or rewritten in place while the
// bank is loaded changes none of them (and reading them raises no signal). Small and large banks,
// as a large one is laid out on pages of its own.
TEST_F(LoadDlsTest, TheSamplesStayAsLoadedWhateverHappensToTheFile) {
  struct Change {
    const char* name;
    // bytes is the size of the sample file before the change, two per sample.
    std::function<void(const std::string& path, size_t bytes)> apply;
  };
  const Change changes[] = {
      {"emptied", [](const std::string& path, size_t) { std::filesystem::resize_file(path, 0); }},
      {"cut to half", [](const std::string& path,
                         size_t bytes) { std::filesystem::resize_file(path, bytes / 2); }},
      {"rewritten in place",
       [](const std::string& path, size_t bytes) {
         // Mode r+b opens the existing file without truncating it, so the bytes are overwritten in
         // the very file that was loaded and not in a new one.
         std::FILE* f = std::fopen(path.c_str(), "r+b");
         // A failed assertion inside this lambda leaves the lambda alone. The test is marked as
         // failed but goes on with its checks.
         ASSERT_NE(f, nullptr);
         const std::vector<unsigned char> other(bytes, 0x33);
         ASSERT_EQ(std::fwrite(other.data(), 1, bytes, f), bytes);
         ASSERT_EQ(std::fclose(f), 0);
       }},
  };
  for (const size_t samples : {size_t{40}, size_t{1600000}}) {
    FixtureBank bank = SmallBank();
    // Tops the bank up to the wanted size. The size must be at least SmallBank's 40, or this
    // unsigned subtraction would wrap; for 40 itself nothing is added.
    std::vector<int16_t> more(samples - bank.samples.size());
    // The values run from -32760 to 32760 and do not repeat within 65521 samples, so a misplaced
    // part of a large bank is noticed. The subtraction may wrap in size_t, and the cast to 16 bits
    // restores the sign: i = 1 gives 7919 - 32760 = -24841.
    for (size_t i = 0; i < more.size(); ++i)
      more[i] = static_cast<int16_t>(i * 7919 % 65521 - 32760);
    bank.AddSamples(more);
    const std::vector<int16_t> loaded = bank.samples;
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + ", " + std::to_string(samples) + " samples");
      ReleaseLoadedBlocks();
      // Writes the files anew each round, since the previous change damaged the sample file.
      bank.WriteTo(dir_.path());
      ASSERT_EQ(LoadDls(), 1);
      change.apply(dir_.File("DLSWave.dat"), 2 * samples);
      const BankSamples& held = ExportedBlocks().bank.samples;
      // Asserted before the comparison below, which reads as many samples from memory as loaded
      // holds.
      ASSERT_EQ(held.sampleCount, samples);
      EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), held.sampleMemory));
      for (uint32_t i = 0; i < kSampleGuardSamples; ++i)
        ASSERT_EQ(held.sampleMemory[samples + i], 0) << i;
    }
  }
}

// Steps the failure through the eleven allocations in turn. One allocation fails and later ones
// succeed again, which is why a missing MixBuffer still leaves both echo histories in place.
TEST_F(LoadDlsTest, EachFailedAllocationIsReportedAndStopsTheLoad) {
  SmallBank().WriteTo(dir_.path());
  struct Case {
    int succeeding;  // allocations that succeed before the failing one
    const char* message;
    unsigned blocks;
  };
  const Case cases[] = {
      {0, "Quavelle: Alloc ProgramMap Error", 0},
      {1, "Quavelle: Alloc SpareTable Error", kProgramMapBit},
      {2, "Quavelle: Alloc InstrumentRegions Error", kProgramMapBit | kSpareTableBit},
      {3, "Quavelle: Alloc DrumMap Error", kProgramMapBit | kSpareTableBit | kInstrumentsBit},
      {4, "Quavelle: Alloc DrumRegions Error",
       kProgramMapBit | kSpareTableBit | kInstrumentsBit | kDrumMapBit},
      {5, "Quavelle: Can't Alloc WaveTable Buffer", kTableBits},
      // The echo histories are allocated before the MixBuffer is tested, and stay.
      {6, "Quavelle: Can't Alloc SUM Buffer", kTableBits | kSamplesBit | kEchoInBit | kEchoOutBit},
      {7, "Quavelle: Alloc EchoLine Input Error", kTableBits | kSamplesBit | kMixBit | kEchoOutBit},
      {8, "Quavelle: Alloc EchoLine Output Error", kTableBits | kSamplesBit | kMixBit | kEchoInBit},
      {9, "Quavelle: Alloc WaveHead Error", kAllBits & ~(kWaveHeadBit | kRingBit)},
      {10, "Quavelle: Alloc WaveBuffer Error", kAllBits & ~kRingBit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Also keeps the numbering right: a wave head and ring kept from an earlier load would not be
    // allocated again, as SecondLoadReplacesTheBankAndKeepsTheRing shows.
    ReleaseLoadedBlocks();
    ClearRecordedNotices();
    // The count starts at this call, so it comes right before the load.
    FailAllocationAfter(c.succeeding);
    EXPECT_EQ(LoadDls(), 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(LoadedBlocks(), c.blocks);
  }
  // With the next allocation failing only after all eleven, the load completes.
  ReleaseLoadedBlocks();
  ClearRecordedNotices();
  FailAllocationAfter(11);
  EXPECT_EQ(LoadDls(), 1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoadDlsTest, EmptyRegionArraysNeedNoAllocation) {
  FixtureBank bank;
  bank.AddSamples({1, 2, 3});
  bank.WriteTo(dir_.path());
  // Program map, spare table, drum map, samples, mix, two echoes and wave head come before
  // the ring: with no Region arrays to allocate, the ninth allocation is the ring.
  FailAllocationAfter(8);
  EXPECT_EQ(LoadDls(), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Quavelle: Alloc WaveBuffer Error"});
  // The instrument and drum pointers stay null here although nothing went wrong with them: an
  // empty array has no block.
  EXPECT_EQ(LoadedBlocks(), kAllBits & ~(kInstrumentsBit | kDrumsBit | kRingBit));
}

TEST_F(LoadDlsTest, SecondLoadReplacesTheBankAndKeepsTheRing) {
  SmallBank().WriteTo(dir_.path());
  ASSERT_EQ(LoadDls(), 1);
  // Kept to compare addresses afterwards: the second load has to leave these two blocks where they
  // are, not just provide equal ones.
  void* waveHead = ExportedBlocks().waveHead;
  int16_t* ring = ExportedBlocks().ring;

  FixtureBank other;
  other.AddSamples({9, 8, 7, 6});
  other.AddProgram(3, {OneShotRegion(0, 2, 60)});
  other.WriteTo(dir_.path());
  ASSERT_EQ(LoadDls(), 1);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(ExportedBlocks().waveHead, waveHead);
  EXPECT_EQ(ExportedBlocks().ring, ring);
  EXPECT_EQ(ExportedBlocks().bank.table.instrumentCount, 1);
  EXPECT_EQ(ExportedBlocks().bank.table.drumCount, 0);
  // The first bank had drums and this one has none, so the old pointer must be cleared and not
  // left over.
  EXPECT_EQ(ExportedBlocks().bank.table.drumRegions, nullptr);
  // Program 0 was mapped by the first bank. Finding -1 shows the map was replaced as a whole, not
  // merged, and program 3 now leads to record 0.
  EXPECT_EQ(ProgramMapEntry(ExportedBlocks().bank.table, 0), -1);
  EXPECT_EQ(ProgramMapEntry(ExportedBlocks().bank.table, 3), 0);
  EXPECT_EQ(ExportedBlocks().bank.samples.sampleCount, 4u);
  EXPECT_EQ(ExportedBlocks().bank.samples.sampleMemory[0], 9);
  // The first load's blocks were released when replaced; LeakSanitizer checks that.
}

TEST_F(LoadDlsTest, NewSamplesEndTheVoicesOfTheEarlierBank) {
  SmallBank().WriteTo(dir_.path());
  ASSERT_EQ(LoadDls(), 1);
  // The message packs status, key and velocity from the low byte up: 0x90 with channel 9 is 0x99,
  // key 36 is 0x24 and velocity 100 is 0x64, together 0x642499.
  MidiMessage(0x90 | (36 << 8) | (100 << 16) | 9);  // a drum hit on the first bank
  // With no other note playing, AllocateVoice hands out the first free voice, number 0.
  ASSERT_NE(ExportedVoices().voices[0].active, 0);

  FixtureBank tiny;
  tiny.AddSamples({1, 2});
  tiny.WriteTo(dir_.path());
  ASSERT_EQ(LoadDls(), 1);
  // A voice stores positions and not pointers, so one left active would go on at its old position
  // in the new bank's samples.
  for (int v = 0; v < kVoiceCount; ++v)
    EXPECT_EQ(ExportedVoices().voices[v].active, 0) << v;
}

TEST_F(LoadDlsTest, BankIsFoundInTheHostBankDirectory) {
  TempDir bankDir;
  SmallBank().WriteTo(bankDir.path());
  // The current directory and the default bank directory are both empty in this fixture, so the
  // bank can come from nowhere else.
  SetBankDirectory(bankDir.path().c_str());
  EXPECT_EQ(LoadDls(), 1);
  SetBankDirectory(nullptr);
  EXPECT_EQ(ExportedBlocks().bank.table.instrumentCount, 3);
}

// A bank is never put together from two places: what is missing where the bank is read from
// gives that file's message, whatever lies elsewhere.
TEST_F(LoadDlsTest, ABankComesWholeFromOneDirectory) {
  TempDir bankDir;
  SmallBank().WriteTo(emptyDefault_.path());  // a whole installed bank
  // The table file decides the place: with a table in the current directory the samples must be
  // there too, and without one the installed bank is used. A bank directory that was given is
  // final, even when it is empty.
  struct Case {
    const char* name;
    bool tableHere, samplesHere, bankDirectoryGiven;
    int32_t result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"a table here, samples only in the installed bank",
       true,
       false,
       false,
       0,
       {"MIDI File Parser: WAVE Data File Open Error"}},
      {"an empty bank directory",
       false,
       false,
       true,
       0,
       {"MIDI File Parser: Table File Open Error"}},
      {"samples only here: the installed bank whole", false, true, false, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseLoadedBlocks();
    ClearRecordedNotices();
    const TempDir& here = c.bankDirectoryGiven ? bankDir : dir_;
    // Clears what an earlier case wrote. Removing a file that does not exist is no error.
    std::filesystem::remove(here.File(kTableFileName));
    std::filesystem::remove(here.File(kWaveFileName));
    // This bank has 3 samples and no instruments, against 40 and 3 in the installed one, so the
    // counts below tell which of the two was loaded.
    FixtureBank local;
    local.AddSamples({1, 2, 3});
    if (c.tableHere) here.Write(kTableFileName, local.TableBytes());
    if (c.samplesHere) here.Write(kWaveFileName, local.WaveBytes());
    SetBankDirectory(c.bankDirectoryGiven ? bankDir.path().c_str() : nullptr);
    EXPECT_EQ(LoadDls(), c.result);
    EXPECT_EQ(Messages(), c.messages);
    if (c.result == 1) {
      EXPECT_EQ(ExportedBlocks().bank.table.instrumentCount, 3);  // the installed bank's
      EXPECT_EQ(ExportedBlocks().bank.samples.sampleCount, SmallBank().samples.size());
    }
  }
  SetBankDirectory(nullptr);
}

}  // namespace
