// Test blocks for the master stage: a MixBuffer, both echo histories and a ring, with the
// settings reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/exported_engine.h"
#include "mix/echo_line.h"
#include "mix/master_mix.h"
#include "mix/mixer_settings.h"
#include "units.h"

class MixBlocks : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Fresh zeroed blocks and default settings, for each case of a table.
  void Reset() {
    mix.assign(kMixBufferEntries, 0);
    input.assign(kEchoSamples, 0);
    output.assign(kEchoSamples, 0);
    ring.assign(kRingSamples, 0);
    echo = EchoLine{input.data(), output.data(), 0};
    Settings(1.0f, 0.0f, 0, 0);
  }
  void TearDown() override { Settings(1.0f, 0.0f, 0, 0); }
  static void Settings(float volume, float gain, uint16_t delay, int32_t reverbMute) {
    ExportedSettings().masterVolume = volume;
    ExportedSettings().reverbGain = gain;
    ExportedSettings().reverbDelay = delay;
    ExportedSettings().reverbMute = reverbMute;
    ExportedSettings().volumeMute = 0;
  }
  // MasterMix over these blocks.
  void Mix(uint16_t frames, uint16_t startIndex) {
    MasterMix(ExportedSettings(), frames, mix.data(), echo, ring.data(), startIndex);
  }

  std::vector<int32_t> mix;
  std::vector<int16_t> input, output, ring;
  EchoLine echo;
};
