// Synthesis tests: a fixture bank installed straight into the engine's blocks (no files), the
// render and dispatch calls on it, and a test base that resets channels and voices around
// every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/engine_state.h"
#include "support/fixture_bank.h"
#include "synth/midi_dispatch.h"
#include "synth/voice_pool.h"

// Puts the bank's maps, Regions and samples (with the zero guard tail) into the engine's
// blocks, and a MixBuffer; releases whatever was there.
void InstallBank(const FixtureBank& bank);
// Releases every block and empties the references.
void ReleaseBank();

// The installed MixBuffer.
extern int32_t* mixBuffer;

// RenderVoices over the installed samples into the MixBuffer, muted as the mixer setting says.
void RenderFrames(uint16_t frames);
// DispatchMidiMessage with the installed bank.
void DispatchWord(uint32_t message);

class SynthTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
