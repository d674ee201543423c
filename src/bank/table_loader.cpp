// Parser of the table file: program map, spare table, melodic Regions, key-track data, drum map
// and drum Regions, back to back.
#include <cstddef>

#include "bank/bank_loader.h"
#include "bank/block_publish.h"
#include "platform/files.h"
#include "platform/notices.h"

uint8_t keyTrackTable[kKeyTrackBytes];

namespace {

int32_t Fail(const char* text, const char* caption) {
  ShowMessageBox(text, caption);
  return 0;
}

// A count the data is too short to hold reads as 0.
int16_t ReadCount(ByteSource* reader) {
  uint8_t bytes[2] = {0, 0};
  if (ReadBytes(reader, bytes, 2) != 2) return 0;
  return ReadI16LE(bytes);
}

// Reads `count` records into a fresh array and publishes it with its count. Returns false
// with `allocationFailed` set when the array can't be had, false when the read falls short
// (or the count is negative), true otherwise. A count of 0 is an empty array, not an error.
bool LoadRegions(ByteSource* reader, int16_t count, uint8_t*& reference, int32_t& heldCount,
                 bool& allocationFailed) {
  allocationFailed = false;
  if (count < 0) {
    PublishRegions(reference, heldCount, nullptr, 0);
    return false;
  }
  size_t bytes = static_cast<size_t>(count) * kRegionBytes;
  uint8_t* block = nullptr;
  if (bytes > 0) {
    block = static_cast<uint8_t*>(AllocateZeroedBlock(bytes));
    if (!block) {
      allocationFailed = true;
      PublishRegions(reference, heldCount, nullptr, 0);
      return false;
    }
  }
  bool complete = ReadBytes(reader, block, bytes) == bytes;
  // A short read leaves the rest of the array zero; it stays referenced with its full count.
  PublishRegions(reference, heldCount, block, count);
  return complete;
}

}  // namespace

int32_t LoadTableFrom(ByteSource* reader) {
  auto* programMap = static_cast<uint8_t*>(AllocateZeroedBlock(kProgramMapBytes));
  if (!programMap) return Fail("Alloc ProgramMap Error", kEngineCaption);
  ReadBytes(reader, programMap, kProgramMapBytes);  // an unread part stays zero
  PublishBlock(soundBank.programMap, programMap);

  auto* spareTable = static_cast<uint8_t*>(AllocateZeroedBlock(kSpareTableBytes));
  if (!spareTable) return Fail("Alloc SpareTable Error", kEngineCaption);
  ReadBytes(reader, spareTable, kSpareTableBytes);
  PublishBlock(soundBank.spareTable, spareTable);

  bool allocationFailed;
  int16_t instrumentCount = ReadCount(reader);
  if (!LoadRegions(reader, instrumentCount, soundBank.instrumentRegions, soundBank.instrumentCount,
                   allocationFailed)) {
    return allocationFailed ? Fail("Alloc InstrumentRegions Error", kEngineCaption)
                            : Fail("Read Instrument Data Error", kParserCaption);
  }

  if (ReadBytes(reader, keyTrackTable, kKeyTrackBytes) != kKeyTrackBytes) {
    return Fail("Read KeyTrack Data Error", kParserCaption);
  }

  auto* drumMap = static_cast<uint8_t*>(AllocateZeroedBlock(kDrumMapBytes));
  if (!drumMap) return Fail("Alloc DrumMap Error", kEngineCaption);
  ReadBytes(reader, drumMap, kDrumMapBytes);
  PublishBlock(soundBank.drumMap, drumMap);

  int16_t drumCount = ReadCount(reader);
  if (!LoadRegions(reader, drumCount, soundBank.drumRegions, soundBank.drumCount,
                   allocationFailed)) {
    return allocationFailed ? Fail("Alloc DrumRegions Error", kEngineCaption)
                            : Fail("Read Drum Data Error", kParserCaption);
  }
  // Bytes after the last drum record are not read.
  return 1;
}

int32_t LoadTableFile() {
  PlatformFile* file = OpenBankFile(kTableFileName);
  if (!file) return Fail("Table File Open Error", kParserCaption);
  ByteSource reader = FileByteSource(file, 0);
  int32_t result = LoadTableFrom(&reader);
  // Every message has been shown by now; the file is closed after it.
  CloseFile(file);
  return result;
}
