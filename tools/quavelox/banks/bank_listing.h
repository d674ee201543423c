// What a bank holds, for people (text) and machines (JSON): each program's General MIDI name
// and regions with key ranges, root key, loop and envelope in milliseconds, each drum key with
// its name, and the sample memory size.
#pragma once

#include <optional>
#include <string>

#include "banks/bank_image.h"

// The envelope of a looped region as the engine runs it, in milliseconds of 32-frame ticks.
// The stage lengths are counted as the engine counts them from the region's fields (16-bit tick
// counts, float decibel sums, the 16-bit level): the tick that ends a stage makes the next
// stage's first step, so a stage's level has settled one tick before its length is up.
struct RegionTiming {
  double attackMs = 0;  // note start until the attack ends (or the voice with it); 0 without one
  double decayMs = 0;   // until the sustain starts (or the voice ends); 0 without a decay
  // The level held while the key is down, dB; none when the envelope ends the voice first. Above
  // 0 dB the 16-bit level can wrap, so there it is the decibel value of the level played.
  std::optional<double> sustainDb;
  // Note start until the envelope ends the held voice (below the end level, or at a stage change
  // that ends it); none when it sustains for as long as the key is held.
  std::optional<double> endMs;
  double releaseMs = 0;  // from 0 dB until the voice ends (at most 32767 ticks)
};
// `drum`: drum voices end at their envelope's first stage change.
RegionTiming TimingOf(const Region& r, bool drum);

// `source` names where the bank was read from.
std::string BankListingText(const BankImage& bank, const std::string& source);
std::string BankListingJson(const BankImage& bank, const std::string& source);
