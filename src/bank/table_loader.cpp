// Parser of the table file (bank/table_layout.h), read front to back.
#include <cstddef>

#include "bank/bank_loader.h"
#include "platform/files.h"

namespace {

int32_t Fail(const PlatformServices& services, const char* text, const char* caption) {
  services.showMessageBox(services.context, text, caption);
  return 0;
}

// A count the data is too short to hold reads as 0.
int16_t ReadCount(ByteSource* source) {
  uint8_t bytes[kRecordCountBytes] = {0, 0};
  if (ReadBytes(source, bytes, sizeof bytes) != sizeof bytes) return 0;
  return ReadI16LE(bytes);
}

// A block of `bytes` read from the source; an unread part stays zero. nullptr when it can't
// be had.
uint8_t* ReadBlock(const PlatformServices& services, ByteSource* source, size_t bytes) {
  auto* block = static_cast<uint8_t*>(AllocateBlock(services, bytes));
  if (block) ReadBytes(source, block, bytes);
  return block;
}

enum class RegionsRead { kComplete, kShort, kNoMemory };

// Reads `count` records into a fresh array, kept with its count even when the read falls
// short (the rest stays zero). A negative count reads as short and keeps nothing; 0 is an
// empty array.
RegionsRead ReadRegions(const PlatformServices& services, ByteSource* source, int16_t count,
                        uint8_t** regions, int32_t* held) {
  if (count < 0) return RegionsRead::kShort;
  const size_t bytes = static_cast<size_t>(count) * kRegionBytes;
  uint8_t* block = nullptr;
  if (bytes > 0) {
    block = static_cast<uint8_t*>(AllocateBlock(services, bytes));
    if (!block) return RegionsRead::kNoMemory;
  }
  const bool complete = ReadBytes(source, block, bytes) == bytes;
  *regions = block;
  *held = count;
  return complete ? RegionsRead::kComplete : RegionsRead::kShort;
}

}  // namespace

int32_t LoadTableFrom(const PlatformServices& services, ByteSource* source, BankTable* table,
                      uint8_t* keyTrack) {
  *table = BankTable{};
  table->programMap = ReadBlock(services, source, kProgramMapBytes);
  if (!table->programMap) return Fail(services, "Alloc ProgramMap Error", kEngineCaption);
  table->spareTable = ReadBlock(services, source, kSpareTableBytes);
  if (!table->spareTable) return Fail(services, "Alloc SpareTable Error", kEngineCaption);

  switch (ReadRegions(services, source, ReadCount(source), &table->instrumentRegions,
                      &table->instrumentCount)) {
    case RegionsRead::kNoMemory:
      return Fail(services, "Alloc InstrumentRegions Error", kEngineCaption);
    case RegionsRead::kShort:
      return Fail(services, "Read Instrument Data Error", kParserCaption);
    case RegionsRead::kComplete:
      break;
  }
  if (ReadBytes(source, keyTrack, kKeyTrackBytes) != kKeyTrackBytes) {
    return Fail(services, "Read KeyTrack Data Error", kParserCaption);
  }

  table->drumMap = ReadBlock(services, source, kDrumMapBytes);
  if (!table->drumMap) return Fail(services, "Alloc DrumMap Error", kEngineCaption);
  switch (
      ReadRegions(services, source, ReadCount(source), &table->drumRegions, &table->drumCount)) {
    case RegionsRead::kNoMemory:
      return Fail(services, "Alloc DrumRegions Error", kEngineCaption);
    case RegionsRead::kShort:
      return Fail(services, "Read Drum Data Error", kParserCaption);
    case RegionsRead::kComplete:
      break;
  }
  // Bytes after the last drum record are not read.
  return 1;
}

int32_t LoadTableFile(const PlatformServices& services, BankTable* table, uint8_t* keyTrack) {
  *table = BankTable{};
  PlatformFile* file = services.openBankFile(services.context, kTableFileName);
  if (!file) return Fail(services, "Table File Open Error", kParserCaption);
  ByteSource source = FileByteSource(file, 0);
  const int32_t result = LoadTableFrom(services, &source, table, keyTrack);
  // Every message has been shown by now; the file is closed after it.
  CloseByteSource(&source);
  return result;
}

void ReleaseBankTable(const PlatformServices& services, const BankTable& table) {
  ReleaseBlock(services, table.programMap);
  ReleaseBlock(services, table.spareTable);
  ReleaseBlock(services, table.instrumentRegions);
  ReleaseBlock(services, table.drumMap);
  ReleaseBlock(services, table.drumRegions);
}
