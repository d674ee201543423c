// Checks a bank image against everything the engine relies on when it plays a Region: map
// entries inside their arrays, program runs in ascending keyHigh, key distances and fine tune
// inside the pitch tables, steps that fit 16 bits, envelope stages that keep a voice alive,
// loops no shorter than the largest step, and sample reads inside the sample file and inside
// the engine's 32-bit positions. The importer runs it on its own result before writing.
#pragma once

#include <string>
#include <vector>

#include "banks/bank_image.h"
#include "synth/pitch_tables.h"

// Key distances and fine tunes the engine's pitch tables cover.
constexpr int kMinKeyDistance = kSemitoneLowest, kMaxKeyDistance = kSemitoneHighest;
constexpr int kMinFineTune = kFineTuneLowest, kMaxFineTune = kFineTuneHighest;
// A looped sound's loop must hold the largest step a note can reach (65535 / 1024 samples).
constexpr uint32_t kMinLoopSamples = 64;
// Sample positions are sample index × 1024 in 32 bits, and may run one largest step past a
// sound's end: every sample a Region reads lies below this index.
constexpr uint32_t kAddressableSamples = (uint32_t{1} << 22) - 128;

// The step a melodic note starts at (as note start computes it from the pitch tables), or -1
// when it leaves the tables or 16 bits.
int32_t MelodicStep(int key, int rootKey, int fineTune);

// Every violation found, one line each; empty when the bank is sound.
std::vector<std::string> CheckBankImage(const BankImage& bank);
