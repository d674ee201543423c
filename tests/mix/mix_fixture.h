// Test blocks for the master stage: a MixBuffer, both echo histories and a ring, installed in
// the engine's references for one test and restored afterwards, with the settings reset.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/output_state.h"
#include "mix/echo_line.h"
#include "mix/engine_settings.h"
#include "synth/mix_buffer.h"

class MixBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    savedMix_ = mixBuffer;
    savedEcho_ = echoLine;
    Reset();
  }
  // Fresh zeroed blocks and default settings, for each case of a table.
  void Reset() {
    mix.assign(kMixBufferEntries, 0);
    input.assign(kEchoSamples, 0);
    output.assign(kEchoSamples, 0);
    ring.assign(kRingSamples, 0);
    mixBuffer = mix.data();
    echoLine.inputHistory = input.data();
    echoLine.outputHistory = output.data();
    echoLine.echoIndex = 0;
    Settings(1.0f, 0.0f, 0, 0);
  }
  void TearDown() override {
    mixBuffer = savedMix_;
    echoLine = savedEcho_;
    Settings(1.0f, 0.0f, 0, 0);
  }
  static void Settings(float volume, float gain, uint16_t delay, int32_t reverbMute) {
    engineSettings.masterVolume = volume;
    engineSettings.reverbGain = gain;
    engineSettings.reverbDelay = delay;
    engineSettings.reverbMute = reverbMute;
    engineSettings.volumeMute = 0;
  }

  std::vector<int32_t> mix;
  std::vector<int16_t> input, output, ring;

 private:
  int32_t* savedMix_ = nullptr;
  EchoLine savedEcho_;
};
