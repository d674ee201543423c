// Fixture banks: the table and sample files written byte for byte from records built in code.
#include "support/fixture_bank.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "bank/bank_loader.h"
#include "bank/little_endian.h"
#include "bank/table_file.h"

// lastSample is an offset from sampleStart and is itself played: 7 describes eight samples. It is
// stored as loopEnd although `looped` is not set here.
Region OneShotRegion(uint32_t sampleStart, uint32_t lastSample, uint8_t rootKey, uint8_t keyHigh) {
  Region r{};
  r.sampleStart = sampleStart;
  r.rootKey = rootKey;
  r.keyHigh = keyHigh;
  r.loopStart = 0;
  r.loopEnd = lastSample;
  return r;
}

Region LoopedRegion(uint32_t sampleStart, uint32_t loopStart, uint32_t loopEnd, uint8_t rootKey,
                    uint8_t keyHigh) {
  Region r{};
  r.sampleStart = sampleStart;
  r.rootKey = rootKey;
  r.keyHigh = keyHigh;
  r.looped = 1;
  r.loopStart = loopStart;
  r.loopEnd = loopEnd;
  r.releaseStep = -6.0f;
  return r;
}

// The index is the size before the insert: on an empty bank 64 samples return 0, and the next call
// returns 64. `more` must not be this bank's own `samples`, as a vector can't insert a range of
// itself.
uint32_t FixtureBank::AddSamples(const std::vector<int16_t>& more) {
  auto first = static_cast<uint32_t>(samples.size());
  samples.insert(samples.end(), more.begin(), more.end());
  return first;
}

// Works on copies, so the caller's Regions keep their own `program`. Adding a program again maps
// it to the new records and leaves the old ones in place, unmapped. An empty list maps the program
// to the next free index, where no record lies yet.
int16_t FixtureBank::AddProgram(uint8_t program, const std::vector<Region>& regions) {
  auto first = static_cast<int16_t>(instruments.size());
  for (Region r : regions) {
    r.program = program;
    instruments.push_back(r);
  }
  programMap[program] = first;
  return first;
}

int16_t FixtureBank::AddDrum(uint8_t key, const Region& region) {
  // Checked before anything is appended, so a refused key leaves the bank as it was.
  if (key >= drumMap.size()) throw std::out_of_range("drum key above 127");
  auto index = static_cast<int16_t>(drums.size());
  drums.push_back(region);
  drumMap[key] = index;
  return index;
}

// The fixed-size tables go to the encoder as bare pointers without a length, so a test that
// resized one is stopped here. The two Region lists are passed as vectors and may have any length.
std::vector<uint8_t> FixtureBank::TableBytes() const {
  if (programMap.size() != kProgramMapEntries || spareTable.size() != kSpareTableBytes ||
      keyTrack.size() != kKeyTrackBytes || drumMap.size() != kDrumMapEntries) {
    throw std::logic_error("fixture bank: a fixed-size table was resized");
  }
  return EncodeTableFile({programMap.data(), spareTable.data(), &instruments, keyTrack.data(),
                          drumMap.data(), &drums});
}

std::vector<uint8_t> FixtureBank::WaveBytes() const {
  std::vector<uint8_t> out(samples.size() * 2);
  // Two bytes a sample, low byte first: 8000 (0x1F40) becomes 40 1F, and -2 becomes FE FF.
  for (size_t i = 0; i < samples.size(); ++i)
    WriteU16LE(&out[2 * i], static_cast<uint16_t>(samples[i]));
  return out;
}

namespace {
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing.
  if (!out) throw std::runtime_error("fixture bank: can't write " + path);
}
}  // namespace

// The directory must exist already. Each file's bytes are built before that file is opened, so a
// table that can't be encoded throws with nothing overwritten.
void FixtureBank::WriteTo(const std::string& directory) const {
  WriteFile(directory + "/" + kTableFileName, TableBytes());
  WriteFile(directory + "/" + kWaveFileName, WaveBytes());
}

FixtureBank SteadyLoopBank() {
  FixtureBank bank;
  const uint32_t s = bank.AddSamples(std::vector<int16_t>(64, 8000));
  bank.AddProgram(0, {LoopedRegion(s, 0, 63, 60)});
  return bank;
}

FixtureBank SineBank() {
  constexpr int kLoop = 501;
  constexpr double kPi = 3.14159265358979323846;
  std::vector<int16_t> wave;
  for (int i = 0; i <= kLoop; ++i) {  // one guard sample after the loop's end
    // At i = 501 the angle is ten whole turns, so the guard sample rounds to 0, the same as the
    // loop's first.
    wave.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(2 * kPi * 10 * i / kLoop))));
  }
  FixtureBank bank;
  uint32_t start = bank.AddSamples(wave);
  bank.AddProgram(0, {LoopedRegion(start, 0, kLoop - 1, 69)});  // loop ends inclusive
  return bank;
}

FixtureBank RampLoopBank() {
  std::vector<int16_t> wave;
  // Climbs by 131 from -10000 and wraps: i = 152 gives 9912, i = 153 gives -9957. Index 501 lies
  // one past the loop's end.
  for (int i = 0; i <= 501; ++i)
    wave.push_back(static_cast<int16_t>((i * 131) % 20000 - 10000));
  FixtureBank bank;
  uint32_t start = bank.AddSamples(wave);
  bank.AddProgram(0, {LoopedRegion(start, 0, 500, 60)});
  return bank;
}
