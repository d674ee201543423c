// Fixture banks: the table and sample files written byte for byte from records built in code.
#include "support/fixture_bank.h"

#include <fstream>
#include <stdexcept>

#include "bank/little_endian.h"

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

uint32_t FixtureBank::AddSamples(const std::vector<int16_t>& more) {
  auto first = static_cast<uint32_t>(samples.size());
  samples.insert(samples.end(), more.begin(), more.end());
  return first;
}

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
  if (key >= drumMap.size()) throw std::out_of_range("drum key above 127");
  auto index = static_cast<int16_t>(drums.size());
  drums.push_back(region);
  drumMap[key] = index;
  return index;
}

namespace {

void AppendI16(std::vector<uint8_t>& out, int16_t v) {
  uint8_t b[2];
  WriteU16LE(b, static_cast<uint16_t>(v));
  out.insert(out.end(), b, b + 2);
}

void AppendRegions(std::vector<uint8_t>& out, const std::vector<Region>& regions) {
  for (const Region& r : regions) {
    uint8_t record[kRegionBytes];
    EncodeRegion(r, record);
    out.insert(out.end(), record, record + kRegionBytes);
  }
}

}  // namespace

std::vector<uint8_t> FixtureBank::TableBytes() const {
  if (programMap.size() != 256 || spareTable.size() != 256 || keyTrack.size() != 32768 ||
      drumMap.size() != 128) {
    throw std::logic_error("fixture bank: a fixed-size table was resized");
  }
  std::vector<uint8_t> out;
  for (int16_t e : programMap)
    AppendI16(out, e);
  out.insert(out.end(), spareTable.begin(), spareTable.end());
  AppendI16(out, static_cast<int16_t>(instruments.size()));
  AppendRegions(out, instruments);
  out.insert(out.end(), keyTrack.begin(), keyTrack.end());
  for (int16_t e : drumMap)
    AppendI16(out, e);
  AppendI16(out, static_cast<int16_t>(drums.size()));
  AppendRegions(out, drums);
  return out;
}

std::vector<uint8_t> FixtureBank::WaveBytes() const {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples)
    AppendI16(out, s);
  return out;
}

namespace {
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("fixture bank: can't write " + path);
}
}  // namespace

void FixtureBank::WriteTo(const std::string& directory) const {
  WriteFile(directory + "/DLSTable.DAT", TableBytes());
  WriteFile(directory + "/DLSWave.dat", WaveBytes());
}
