// What a bank holds, for people (text) and machines (JSON): each program's General MIDI name
// and regions with key ranges, root key, loop and envelope in milliseconds, each drum key with
// its name, and the sample memory size.
#pragma once

#include <string>

#include "banks/bank_image.h"

// The envelope of a looped region in milliseconds, as the engine runs it.
struct RegionTiming {
  double attackMs = 0;
  double decayMs = 0;
  double sustainDb = 0;  // the level the decay reaches, dB (0 or below)
  double releaseMs = 0;  // from 0 dB until the voice ends (-64.3 dB)
};
RegionTiming TimingOf(const Region& r);

// `source` names where the bank was read from.
std::string BankListingText(const BankImage& bank, const std::string& source);
std::string BankListingJson(const BankImage& bank, const std::string& source);
