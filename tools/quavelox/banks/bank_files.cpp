/*
 * Converts between a BankImage and the bytes of its two files, and moves those bytes to and from
 * disk. Decoding walks the table front to back, because the place of the drum map and drum records
 * depends on how many instrument records come before them. Writing encodes both files into
 * temporaries first and then hands the pair to ReplaceFiles. Failures come back as false with a
 * reason in `error`, and the size limit on reading is the caller's.
 */
#include "banks/bank_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bank/little_endian.h"
#include "bank/table_file.h"
#include "bank/table_layout.h"

namespace fs = std::filesystem;

namespace {

// Reads the count at `countOffset` and the records after it; false when the table ends inside
// them.
bool ReadRegions(const std::vector<uint8_t>& t, size_t countOffset, std::vector<Region>* regions,
                 const char* what, std::string* error) {
  // The subtraction is unsigned, so `countOffset` must not lie past the end of the table;
  // DecodeBankFiles checks that before each call.
  if (t.size() - countOffset < kRecordCountBytes) {
    *error = std::string("table file ends before the ") + what + " count";
    return false;
  }
  const int16_t count = ReadI16LE(t.data() + countOffset);
  if (count < 0) {
    *error = std::string("negative ") + what + " count";
    return false;
  }
  const size_t records = countOffset + kRecordCountBytes;
  // Divides the bytes left instead of multiplying the count: room for two and a half records gives
  // 2, so a count of 2 passes and 3 fails. Bytes after the last record are accepted.
  if ((t.size() - records) / kRegionBytes < static_cast<size_t>(count)) {
    *error = std::string("table file ends inside the ") + what + " records";
    return false;
  }
  regions->clear();
  for (int i = 0; i < count; ++i)
    regions->push_back(DecodeRegion(t.data() + records + static_cast<size_t>(i) * kRegionBytes));
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeTableFile(const BankImage& bank) {
  // The spare table and the key-track data are never consulted: zeros.
  return EncodeTableFile(TableFileParts{bank.programMap, nullptr, &bank.instrumentRegions, nullptr,
                                        bank.drumMap, &bank.drumRegions});
}

std::vector<uint8_t> EncodeWaveFile(const BankImage& bank) {
  // Two bytes a sample, low byte first. The cast keeps the bit pattern: -2 becomes 0xFFFE and is
  // stored as FE FF.
  std::vector<uint8_t> out(2 * bank.samples.size());
  for (size_t i = 0; i < bank.samples.size(); ++i)
    WriteU16LE(&out[2 * i], static_cast<uint16_t>(bank.samples[i]));
  return out;
}

// The image is reset first and then filled piece by piece, so after a failure it may hold some of
// the parts and should not be used.
bool DecodeBankFiles(const std::vector<uint8_t>& t, const std::vector<uint8_t>& wave,
                     BankImage* bank, std::string* error) {
  *bank = BankImage();
  if (t.size() < kInstrumentCountOffset) {
    *error = "table file ends inside the program map";
    return false;
  }
  for (int i = 0; i < kProgramMapEntries; ++i)
    bank->programMap[i] = ReadI16LE(t.data() + kProgramMapOffset + 2 * i);
  if (!ReadRegions(t, kInstrumentCountOffset, &bank->instrumentRegions, "instrument", error))
    return false;
  // The number of instrument records just read fixes all the offsets that follow, so this step
  // can't move ahead of ReadRegions.
  const size_t instruments = bank->instrumentRegions.size();
  if (t.size() < DrumCountOffset(instruments)) {
    *error = "table file ends before the drum map";
    return false;
  }
  for (int i = 0; i < kDrumMapEntries; ++i)
    bank->drumMap[i] = ReadI16LE(t.data() + DrumMapOffset(instruments) + 2 * i);
  if (!ReadRegions(t, DrumCountOffset(instruments), &bank->drumRegions, "drum", error))
    return false;
  // The division rounds down: 5 bytes give 2 samples, and the loop never reads the fifth.
  bank->samples.resize(wave.size() / 2);
  for (size_t i = 0; i < bank->samples.size(); ++i)
    bank->samples[i] = ReadI16LE(wave.data() + 2 * i);
  return true;
}

bool WriteBankDirectory(const BankImage& bank, const std::string& dir, std::string* error,
                        SwapMethod method) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Success is judged by the directory being there, not by `ec`: one that already existed is fine,
  // while a plain file of that name fails.
  if (!fs::is_directory(dir, ec)) {
    *error = "can't create directory " + dir;
    return false;
  }
  const std::string table = WriteTemporaryFile(dir, kTableFileName, EncodeTableFile(bank), error);
  if (table.empty()) return false;
  const std::string wave = WriteTemporaryFile(dir, kWaveFileName, EncodeWaveFile(bank), error);
  if (wave.empty()) {
    // Removes the finished table temporary, so a failed wave write leaves no stray file behind.
    fs::remove(table, ec);
    return false;
  }
  // Both files are complete before either replaces what was there.
  const std::vector<FileReplacement> files = {{table, (fs::path(dir) / kTableFileName).string()},
                                              {wave, (fs::path(dir) / kWaveFileName).string()}};
  if (ReplaceFiles(files, method, error)) return true;
  *error = "can't put the bank files into " + dir + ": " + *error;
  return false;
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* error) {
  bytes->clear();
  std::error_code ec;
  // On some systems fopen succeeds on a directory and only the read fails, so it is refused here
  // with a clear reason.
  if (fs::is_directory(path, ec)) {
    *error = "is a directory";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = std::string("can't open: ") + std::strerror(errno);
    return false;
  }
  // A file whose size says it is too large is refused before any of it is read.
  struct stat st;
  // Only a regular file's size is relied on; a pipe has no useful one and goes on to the limit in
  // the loop.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > maxBytes) {
    std::fclose(f);
    *error = TooLarge(maxBytes);
    return false;
  }
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Catches input without a known size and a file that grows while it is read. Exactly
    // `maxBytes` is still allowed.
    if (bytes->size() + n > maxBytes) {
      std::fclose(f);
      *error = TooLarge(maxBytes);
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int readError = errno;
  std::fclose(f);
  if (failed) {
    *error = std::string("can't read: ") + std::strerror(readError);
    return false;
  }
  return true;
}

std::string TooLarge(size_t maxBytes) {
  // The shift turns bytes into whole MiB, rounding down: 1 << 30 gives 1024.
  return "is too large (at most " + std::to_string(maxBytes >> 20) + " MiB)";
}
