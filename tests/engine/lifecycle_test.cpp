// The run states on the virtual platform: fresh start, pause and resume, stop and start, the
// tick's period, and the calls made in states they are not meant for.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "engine_test_env.h"
#include "mix/echo_line.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "synth/channel_state.h"
#include "synth/voice_pool.h"

namespace {

constexpr int16_t kOld = 0x5A5A;

class LifecycleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(Load(SineBank()));
  }
};

TEST_F(LifecycleTest, FreshStartOpensTheDeviceOnTheClearedRing) {
  FillRing(kOld);
  StartMidi();
  EXPECT_EQ(CurrentRunState(), RunState::kPlaying);
  VirtualWaveOutStatus device = VirtualWaveOutState();
  EXPECT_TRUE(device.open && device.playing && !device.paused);
  EXPECT_EQ(device.format.formatTag, kWaveFormatPcm);
  EXPECT_EQ(device.format.channels, 2);
  EXPECT_EQ(device.format.samplesPerSecond, 22050u);
  EXPECT_EQ(device.format.averageBytesPerSecond, 88200u);
  EXPECT_EQ(device.format.blockAlign, 4);
  EXPECT_EQ(device.format.bitsPerSample, 16);
  EXPECT_EQ(device.buffer, reinterpret_cast<uint8_t*>(ExportedBlocks().ring));
  EXPECT_EQ(device.bufferBytes, kRingBytes);
  EXPECT_TRUE(RunsNotEqual(0).empty());
  EXPECT_EQ(ExportedEngine().tick.output.lastPosition, 0);
  EXPECT_EQ(ExportedEngine().tick.output.positionQuery.type, kTimeBytes);

  const auto* header = static_cast<const WaveHeader*>(ExportedBlocks().waveHead);
  EXPECT_EQ(header->data, reinterpret_cast<uint8_t*>(ExportedBlocks().ring));
  EXPECT_EQ(header->bufferLength, kRingBytes);
  EXPECT_EQ(header->bytesRecorded, 0u);
  EXPECT_EQ(header->user, 0u);
  EXPECT_EQ(header->flags & (kWaveHeaderBeginLoop | kWaveHeaderEndLoop), 0x0Cu);
  EXPECT_EQ(header->loops, 2147483647u);
  // A pointer and a pointer-sized value in the system's own record on Windows.
  EXPECT_EQ(header->next, decltype(header->next){});
  EXPECT_EQ(header->reserved, decltype(header->reserved){});
  EXPECT_EQ(RunningVirtualTimers(), 1u);
}

TEST_F(LifecycleTest, TickPeriodIsTheTimerMinimumButNeverBelow40Ms) {
  struct Case {
    uint32_t timerMin;
    uint32_t period;
  } cases[] = {{1, 40}, {39, 40}, {40, 40}, {50, 50}};
  for (const Case& c : cases) {
    SetVirtualTimerMinPeriod(c.timerMin);
    StartMidi();
    EXPECT_EQ(VirtualTimerPeriod(), c.period) << "minimum " << c.timerMin;
    StopMidi();
  }
}

constexpr uint32_t kNoteOn = 0x90 | 69 << 8 | 100 << 16;
constexpr uint32_t kVolume50 = 0xB0 | 7 << 8 | 50 << 16;

int SoundingVoices() {
  int n = 0;
  for (int v = 0; v < kVoiceCount; ++v)
    n += ExportedVoices().voices[v].active != 0;
  return n;
}

TEST_F(LifecycleTest, ResumeKeepsTheRingAndDeviceAndRestartsTheTick) {
  StartMidi();
  MidiMessage(kNoteOn);
  MidiMessage(kVolume50);
  TickAt(4000);
  PausePlay();
  EXPECT_EQ(CurrentRunState(), RunState::kPaused);
  EXPECT_EQ(RunningVirtualTimers(), 0u);
  EXPECT_TRUE(VirtualWaveOutState().paused);
  FillRing(kOld);
  StartMidi();
  EXPECT_EQ(CurrentRunState(), RunState::kPlaying);
  VirtualWaveOutStatus device = VirtualWaveOutState();
  EXPECT_EQ(device.opens, 1u);
  EXPECT_EQ(device.restarts, 1u);
  EXPECT_FALSE(device.paused);
  EXPECT_EQ(RunningVirtualTimers(), 1u);
  EXPECT_TRUE(RunsNotEqual(kOld).empty());  // not cleared
  EXPECT_EQ(SoundingVoices(), 1);           // the held note sounds on
  EXPECT_EQ(ExportedSynth().channels[0].volume, 50);
  EXPECT_EQ(ExportedEngine().tick.output.lastPosition, 2000);
  // The device goes on from its paused count; the first tick covers everything since the
  // last tick before the pause.
  EXPECT_EQ(device.bytesPlayed, 4000u);
  TickAt(6000);
  std::vector<std::pair<int, int>> written = RunsNotEqual(kOld);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front().first, 2000);
  EXPECT_EQ(written.back().second, 2999);
}

TEST_F(LifecycleTest, StopAndStartResetsVoicesAndRingButKeepsTheEchoHistory) {
  StartMidi();
  MidiMessage(kNoteOn);
  MidiMessage(kVolume50);
  TickAt(4000);
  StopMidi();
  EXPECT_EQ(SoundingVoices(), 1);  // a stop alone silences nothing in the synth
  EXPECT_EQ(CurrentRunState(), RunState::kStopped);
  VirtualWaveOutStatus device = VirtualWaveOutState();
  EXPECT_FALSE(device.open);
  EXPECT_EQ(device.resets, 1u);
  EXPECT_EQ(device.closes, 1u);
  EXPECT_EQ(RunningVirtualTimers(), 0u);
  for (int i = 0; i < static_cast<int>(kEchoSamples); ++i) {
    ExportedBlocks().echo.inputHistory[i] = static_cast<int16_t>(i);
    ExportedBlocks().echo.outputHistory[i] = static_cast<int16_t>(-i);
  }
  ExportedBlocks().echo.echoIndex = 1234;
  FillRing(kOld);
  StartMidi();
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_EQ(ExportedSynth().channels[0].volume, 127);
  EXPECT_EQ(VirtualWaveOutState().opens, 2u);
  EXPECT_TRUE(RunsNotEqual(0).empty());
  EXPECT_EQ(ExportedEngine().tick.output.lastPosition, 0);
  EXPECT_EQ(VirtualWaveOutState().bytesPlayed, 0u);
  EXPECT_EQ(ExportedBlocks().echo.echoIndex, 1234);
  for (int i = 0; i < static_cast<int>(kEchoSamples); i += 97) {
    EXPECT_EQ(ExportedBlocks().echo.inputHistory[i], i);
    EXPECT_EQ(ExportedBlocks().echo.outputHistory[i], -i);
  }
}

TEST_F(LifecycleTest, StartWhilePlayingIsIgnored) {
  StartMidi();
  TickAt(4000);
  FillRing(kOld);
  StartMidi();
  EXPECT_EQ(VirtualWaveOutState().opens, 1u);
  EXPECT_EQ(RunningVirtualTimers(), 1u);
  EXPECT_TRUE(RunsNotEqual(kOld).empty());
  StopMidi();
  EXPECT_EQ(RunningVirtualTimers(), 0u);  // the one timer was stoppable
}

TEST_F(LifecycleTest, OutOfStateCallsAreHarmless) {
  // Pause and stop with nothing running, twice each.
  PausePlay();
  PausePlay();
  EXPECT_EQ(CurrentRunState(), RunState::kStopped);
  StopMidi();
  StopMidi();
  EXPECT_EQ(CurrentRunState(), RunState::kStopped);
  EXPECT_EQ(VirtualWaveOutState().opens, 0u);
  // Pause twice, stop, then a pause on the closed device: only the first pause reaches it.
  StartMidi();
  PausePlay();
  PausePlay();
  EXPECT_EQ(CurrentRunState(), RunState::kPaused);
  StopMidi();
  PausePlay();
  EXPECT_EQ(CurrentRunState(), RunState::kStopped);
  EXPECT_EQ(VirtualWaveOutState().pauses, 1u);
  EXPECT_TRUE(TakeMessages().empty());
}

// A pause acts only while playing: one before the first start (or after a stop, or across an
// unload and a new load) leaves the next start a fresh one that opens the device and plays.
TEST_F(LifecycleTest, PauseWhileStoppedLeavesTheNextStartFresh) {
  struct Case {
    const char* name;
    bool startedBefore;
    bool reloadAfterPause;
  };
  const Case cases[] = {
      {"before any start", false, false},
      {"after a stop", true, false},
      {"then unload and load", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetVirtualWaveOut();
    if (c.startedBefore) {
      StartMidi();
      TickAt(4000);
      StopMidi();
    }
    PausePlay();
    EXPECT_EQ(CurrentRunState(), RunState::kStopped);
    if (c.reloadAfterPause) {
      UnloadDls();
      ASSERT_TRUE(Load(SineBank()));
    }
    const uint32_t opensBefore = VirtualWaveOutState().opens;
    FillRing(kOld);
    StartMidi();
    EXPECT_EQ(CurrentRunState(), RunState::kPlaying);
    EXPECT_EQ(VirtualWaveOutState().opens, opensBefore + 1);
    EXPECT_TRUE(VirtualWaveOutState().playing);
    EXPECT_TRUE(RunsNotEqual(0).empty());  // a fresh start clears the ring
    MidiMessage(0x90 | 69 << 8 | 100 << 16);
    TickAt(4000);
    EXPECT_FALSE(RunsNotEqual(0).empty()) << "the note is rendered into the ring";
    StopMidi();
    TakeMessages();
  }
}

TEST_F(LifecycleTest, ClosePlayChangesNothingInAnyState) {
  auto snapshot = [] {
    VirtualWaveOutStatus d = VirtualWaveOutState();
    return std::make_tuple(CurrentRunState(), d.open, d.paused, d.playing, d.opens, d.pauses,
                           d.restarts, d.resets, d.closes, RunningVirtualTimers());
  };
  auto check = [&](const char* state) {
    auto before = snapshot();
    ClosePlay();
    EXPECT_EQ(snapshot(), before) << state;
  };
  check("stopped");
  StartMidi();
  check("playing");
  PausePlay();
  check("paused");
}

}  // namespace
