// The table parser fed from memory: where a table ends or what its counts say decides which
// message it shows and what it leaves loaded.
#include <gtest/gtest.h>

#include <functional>

#include "bank/bank_loader.h"
#include "bank_test_env.h"
#include "engine/exported_engine.h"
#include "platform/virtual.h"
#include "support/fixture_bank.h"

namespace {

// Two melodic Regions (program 0) and one drum Region, each with every byte of its record
// non-zero somewhere, so a record cut short shows zeros where the file ended.
FixtureBank TwoPlusOne() {
  FixtureBank bank;
  bank.AddSamples(std::vector<int16_t>(64, 100));
  Region low = LoopedRegion(0, 4, 40, 48, 59);
  low.program = 0xFF;  // replaced by AddProgram
  Region high = OneShotRegion(8, 50, 72, 127);
  bank.AddProgram(0, {low, high});
  Region drum = OneShotRegion(16, 30, 36);
  drum.program = 0x7E;  // last byte of the record
  bank.AddDrum(36, drum);
  for (size_t i = 0; i < bank.keyTrack.size(); ++i)
    bank.keyTrack[i] = static_cast<uint8_t>(i);
  return bank;
}

// Parses into a table of its own, released before the next parse and after the test.
class TableParser : public BankTest {
 protected:
  void TearDown() override {
    ReleaseBankTable(*ExportedEngine().services, table_);
    BankTest::TearDown();
  }
  int32_t Parse(ByteSource* reader) {
    ReleaseBankTable(*ExportedEngine().services, table_);
    ClearRecordedNotices();
    return LoadTableFrom(*ExportedEngine().services, reader, &table_,
                         ExportedEngine().lifecycle.keyTrackTable);
  }
  BankTable table_;
};

struct Cut {
  const char* name;
  size_t length;  // bytes of the table kept
  int32_t result;
  std::vector<std::string> messages;
  int32_t instrumentCount;
  int32_t drumCount;
  bool drumMapLoaded;
};

TEST_F(TableParser, TableEndingAtEachPoint) {
  const std::vector<uint8_t> full = TwoPlusOne().TableBytes();
  const size_t n = 2;
  const std::string keyTrackError = "MIDI File Parser: Read KeyTrack Data Error";
  const Cut cuts[] = {
      {"empty", 0, 0, {keyTrackError}, 0, 0, false},
      {"inside spare table", 600, 0, {keyTrackError}, 0, 0, false},
      {"inside N (count reads as 0)", 769, 0, {keyTrackError}, 0, 0, false},
      {"inside melodic records",
       KeyTrackOffset(n) - 1,
       0,
       {"MIDI File Parser: Read Instrument Data Error"},
       2,
       0,
       false},
      {"inside key-track data", KeyTrackOffset(n) + 100, 0, {keyTrackError}, 2, 0, false},
      {"inside drum map (M reads as 0)", DrumMapOffset(n) + 10, 1, {}, 2, 0, true},
      {"inside M (M reads as 0)", DrumCountOffset(n) + 1, 1, {}, 2, 0, true},
      {"inside drum records",
       full.size() - 1,
       0,
       {"MIDI File Parser: Read Drum Data Error"},
       2,
       1,
       true},
      {"complete", full.size(), 1, {}, 2, 1, true},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    ByteSource reader = MemoryByteSource(full.data(), cut.length);
    EXPECT_EQ(Parse(&reader), cut.result);
    EXPECT_EQ(Messages(), cut.messages);
    EXPECT_NE(table_.programMap, nullptr);
    EXPECT_NE(table_.spareTable, nullptr);
    EXPECT_EQ(table_.instrumentCount, cut.instrumentCount);
    EXPECT_EQ(table_.instrumentRegions != nullptr, cut.instrumentCount > 0);
    EXPECT_EQ(table_.drumMap != nullptr, cut.drumMapLoaded);
    EXPECT_EQ(table_.drumCount, cut.drumCount);
    EXPECT_EQ(table_.drumRegions != nullptr, cut.drumCount > 0);
  }
}

TEST_F(TableParser, ShortReadsLeaveTheUnreadPartZero) {
  const FixtureBank bank = TwoPlusOne();
  const std::vector<uint8_t> full = bank.TableBytes();

  // Cut inside the program map: the entries past the end read as 0.
  ByteSource reader = MemoryByteSource(full.data(), 20);
  EXPECT_EQ(Parse(&reader), 0);
  EXPECT_EQ(ProgramMapEntry(table_, 0), 0);
  for (int p = 1; p < 10; ++p)
    EXPECT_EQ(ProgramMapEntry(table_, p), -1) << p;
  for (int p = 10; p < 256; ++p)
    EXPECT_EQ(ProgramMapEntry(table_, p), 0) << p;

  // Cut one byte short of the drum record: all but its last byte (program) arrived.
  reader = MemoryByteSource(full.data(), full.size() - 1);
  EXPECT_EQ(Parse(&reader), 0);
  Region drum = DecodeRegion(DrumRecord(table_, 0));
  EXPECT_EQ(drum.sampleStart, bank.drums[0].sampleStart);
  EXPECT_EQ(drum.loopEnd, bank.drums[0].loopEnd);
  EXPECT_EQ(drum.program, 0);

  // Cut inside the key-track data: both melodic records arrived in full.
  reader = MemoryByteSource(full.data(), KeyTrackOffset(2) + 5);
  EXPECT_EQ(Parse(&reader), 0);
  for (int i = 0; i < 2; ++i) {
    Region r = DecodeRegion(InstrumentRecord(table_, i));
    EXPECT_EQ(r.sampleStart, bank.instruments[i].sampleStart) << i;
    EXPECT_EQ(r.keyHigh, bank.instruments[i].keyHigh) << i;
    EXPECT_EQ(r.program, 0) << i;
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ExportedEngine().lifecycle.keyTrackTable[i], i);
}

TEST_F(TableParser, CountsFromTheFile) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
    int32_t result;
    std::vector<std::string> messages;
    int32_t instrumentCount;
    bool drumMapLoaded;
    int32_t drumCount;
  };
  const std::vector<Case> cases = {
      {"N negative",
       [](std::vector<uint8_t>& t) { t[kInstrumentCountOffset + 1] = 0x80; },
       0,
       {"MIDI File Parser: Read Instrument Data Error"},
       0,
       false,
       0},
      {"N -1",
       [](std::vector<uint8_t>& t) {
         t[kInstrumentCountOffset] = t[kInstrumentCountOffset + 1] = 0xFF;
       },
       0,
       {"MIDI File Parser: Read Instrument Data Error"},
       0,
       false,
       0},
      {"M negative",
       [](std::vector<uint8_t>& t) { t[DrumCountOffset(2) + 1] = 0xFF; },
       0,
       {"MIDI File Parser: Read Drum Data Error"},
       2,
       true,
       0},
      // Claims 32767 records: the array is allocated in full, filled as far as the file goes.
      {"N larger than the file",
       [](std::vector<uint8_t>& t) {
         t[kInstrumentCountOffset] = 0xFF;
         t[kInstrumentCountOffset + 1] = 0x7F;
       },
       0,
       {"MIDI File Parser: Read Instrument Data Error"},
       32767,
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> table = TwoPlusOne().TableBytes();
    c.patch(table);
    ByteSource reader = MemoryByteSource(table.data(), table.size());
    EXPECT_EQ(Parse(&reader), c.result);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_NE(table_.programMap, nullptr);
    EXPECT_NE(table_.spareTable, nullptr);
    EXPECT_EQ(table_.instrumentCount, c.instrumentCount);
    EXPECT_EQ(table_.instrumentRegions != nullptr, c.instrumentCount > 0);
    EXPECT_EQ(table_.drumMap != nullptr, c.drumMapLoaded);
    EXPECT_EQ(table_.drumCount, c.drumCount);
    EXPECT_EQ(table_.drumRegions, nullptr);
  }
}

TEST_F(TableParser, NoRecordsIsAValidTable) {
  FixtureBank bank;
  bank.programMap[0] = 0;  // indexes no record; note start treats it as no sound
  const std::vector<uint8_t> table = bank.TableBytes();
  ASSERT_EQ(table.size(), DrumRecordsOffset(0));
  ByteSource reader = MemoryByteSource(table.data(), table.size());
  EXPECT_EQ(Parse(&reader), 1);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(BankMapsLoaded(table_));
  EXPECT_EQ(table_.instrumentCount, 0);
  EXPECT_EQ(table_.instrumentRegions, nullptr);
  EXPECT_EQ(table_.drumCount, 0);
  EXPECT_EQ(table_.drumRegions, nullptr);
  EXPECT_EQ(ProgramMapEntry(table_, 0), 0);
  EXPECT_EQ(DrumMapEntry(table_, 36), -1);
}

}  // namespace
