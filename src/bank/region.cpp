/*
 * Converts sound records between their 64 stored bytes and the Region struct. Both directions use
 * the same offsets and the little-endian helpers, so a field written by one is read back by the
 * other. Neither checks ranges or pointers: the caller must supply a full record.
 */
#include "bank/region.h"

#include <cstring>

#include "bank/little_endian.h"

using namespace region_offsets;

Region DecodeRegion(const uint8_t* r) {
  Region g;
  g.sampleStart = ReadU32LE(r + kSampleStart);
  g.rootKey = r[kRootKey];
  // The byte is reinterpreted as signed: 0x9C becomes -100.
  g.fineTune = static_cast<int8_t>(r[kFineTune]);
  g.keyHigh = r[kKeyHigh];
  g.looped = r[kLooped];
  // Offset 10 is not a multiple of four, which the bytewise read allows.
  g.loopStart = ReadU32LE(r + kLoopStart);
  g.loopEnd = ReadU32LE(r + kLoopEnd);
  g.attackTicks = ReadI32LE(r + kAttackTicks);
  g.decayTicks = ReadI32LE(r + kDecayTicks);
  g.attackStep = ReadF32LE(r + kAttackStep);
  g.decayStep = ReadF32LE(r + kDecayStep);
  g.releaseStep = ReadF32LE(r + kReleaseStep);
  g.lfoInterval = ReadI16LE(r + kLfoInterval);
  g.lfoDelay = ReadI16LE(r + kLfoDelay);
  g.lfoDepthStep = static_cast<int8_t>(r[kLfoDepthStep]);
  g.lfoPitchStep = ReadI16LE(r + kLfoPitchStep);
  g.lfoFlags = r[kLfoFlags];
  g.program = r[kProgram];
  return g;
}

void EncodeRegion(const Region& g, uint8_t* r) {
  // Must come before the field writes, which it would otherwise erase; it leaves gaps such as
  // bytes 6-7 and 48-62 zero.
  std::memset(r, 0, kRegionBytes);
  WriteU32LE(r + kSampleStart, g.sampleStart);
  r[kRootKey] = g.rootKey;
  r[kFineTune] = static_cast<uint8_t>(g.fineTune);
  r[kKeyHigh] = g.keyHigh;
  r[kLooped] = g.looped;
  WriteU32LE(r + kLoopStart, g.loopStart);
  WriteU32LE(r + kLoopEnd, g.loopEnd);
  // The cast keeps the bits, so -1 is stored as four FF bytes and decodes to -1.
  WriteU32LE(r + kAttackTicks, static_cast<uint32_t>(g.attackTicks));
  WriteU32LE(r + kDecayTicks, static_cast<uint32_t>(g.decayTicks));
  WriteF32LE(r + kAttackStep, g.attackStep);
  WriteF32LE(r + kDecayStep, g.decayStep);
  WriteF32LE(r + kReleaseStep, g.releaseStep);
  WriteU16LE(r + kLfoInterval, static_cast<uint16_t>(g.lfoInterval));
  WriteU16LE(r + kLfoDelay, static_cast<uint16_t>(g.lfoDelay));
  r[kLfoDepthStep] = static_cast<uint8_t>(g.lfoDepthStep);
  WriteU16LE(r + kLfoPitchStep, static_cast<uint16_t>(g.lfoPitchStep));
  r[kLfoFlags] = g.lfoFlags;
  r[kProgram] = g.program;
}
