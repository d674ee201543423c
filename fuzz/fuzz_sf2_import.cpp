// The SoundFont import path fed arbitrary files: the structure check, libgig's reading and the
// conversion must never crash, hang or read outside a buffer, and every bank they produce must
// hold to the engine's ranges and survive the trip through the two bank files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "banks/bank_check.h"
#include "banks/bank_files.h"
#include "import/sf2_import.h"

namespace {

// libgig reads fonts from a path: one file in memory per fuzzing process, reached by its
// descriptor's path, so a run that ends at its time limit leaves no file behind.
int ScratchFile() {
  static const int fd = memfd_create("quavelox-fuzz-sf2", 0);
  if (fd < 0) std::abort();
  return fd;
}

const std::string& ScratchPath() {
  static const std::string path = "/proc/self/fd/" + std::to_string(ScratchFile());
  return path;
}

}  // namespace

// libgig leaks what its SoundFont constructor had built when it throws; those are its own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  if (ftruncate(ScratchFile(), 0) != 0) std::abort();
  if (size && pwrite(ScratchFile(), data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  BankImage bank;
  ImportSummary summary;
  std::string error;
  if (ImportSoundFontBytes(bytes, ScratchPath(), &bank, &summary, &error)) {
    const std::vector<std::string> faults = CheckBankImage(bank);
    if (!faults.empty()) {
      std::fprintf(stderr, "imported bank breaks the engine's ranges: %s\n", faults[0].c_str());
      std::abort();
    }
    BankImage back;
    if (!DecodeBankFiles(EncodeTableFile(bank), EncodeWaveFile(bank), &back, &error) ||
        EncodeTableFile(back) != EncodeTableFile(bank) || back.samples != bank.samples) {
      std::fprintf(stderr, "bank files do not decode to what was encoded: %s\n", error.c_str());
      std::abort();
    }
  } else if (error.empty()) {
    std::fprintf(stderr, "import failed without a reason\n");
    std::abort();
  }
  return 0;
}
