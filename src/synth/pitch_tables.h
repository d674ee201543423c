// Pitch tables built by rule at start-up: semitone steps, fine-tune factors and bend factors,
// all in units of 1/1024.
#pragma once

#include <cstdint>

constexpr int kSemitoneLowest = -100;  // key distances covered: -100..+71
constexpr int kSemitoneHighest = 71;
constexpr int kFineTuneLowest = -100;  // cents covered: -100..+100
constexpr int kFineTuneHighest = 100;
constexpr int kBendEntries = 128;
constexpr uint8_t kBendCentre = 64;

// 1024 * 2^(d/12), rounded; d must lie in -100..+71.
uint16_t SemitoneStep(int keyDistance);
// 1024 * 2^(c/1200), rounded; c must lie in -100..+100.
uint16_t FineTuneFactor(int cents);
// 1024 * 2^((msb - 64)/384), rounded; msb must be below 128.
uint16_t BendFactor(uint8_t msb);
