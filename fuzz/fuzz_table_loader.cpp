// Fuzz target: arbitrary bytes as a table file, parsed from memory; the loaded blocks must be
// consistent with the result, and are released after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bank/bank_loader.h"
#include "engine/exported_engine.h"
#include "platform/byte_source.h"
#include "platform/virtual.h"

// Keeps the record reads from being optimised away.
volatile uint8_t recordSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (RecordNotices(true), true);
  (void)quiet;

  ByteSource reader = MemoryByteSource(data, size);
  BankTable bank;
  int32_t result =
      LoadTableFrom(VirtualServices(), &reader, &bank, ExportedEngine().lifecycle.keyTrackTable);

  bool arraysMatchCounts = bank.instrumentCount >= 0 && bank.drumCount >= 0 &&
                           (bank.instrumentRegions != nullptr) == (bank.instrumentCount > 0) &&
                           (bank.drumRegions != nullptr) == (bank.drumCount > 0);
  if (!arraysMatchCounts) std::abort();
  if (result == 1) {
    if (!BankMapsLoaded(bank)) std::abort();
    // Every record the counts promise is readable.
    uint8_t sum = 0;
    for (int32_t i = 0; i < bank.instrumentCount; ++i)
      sum ^= InstrumentRecord(bank, i)[63];
    for (int32_t i = 0; i < bank.drumCount; ++i)
      sum ^= DrumRecord(bank, i)[63];
    for (int k = 0; k < 128; ++k)
      sum ^= static_cast<uint8_t>(DrumMapEntry(bank, k));
    recordSink = sum;
  }
  if (RecordedMessageBoxes().size() != (result == 1 ? 0u : 1u)) std::abort();

  ClearRecordedNotices();
  ReleaseBankTable(VirtualServices(), bank);
  return 0;
}
