// The mixer settings belong to the library, not to a session: no lifecycle call resets them,
// and none touches the settings file.
#include <gtest/gtest.h>

#include "engine/engine_test_env.h"
#include "mix/mixer_settings.h"
#include "quavelox.h"

namespace {

using SettingsLifecycle = EngineTest;

TEST_F(SettingsLifecycle, SettingsSurviveStopStartUnloadAndLoad) {
  SetVolume(0.75f);
  MuteVolume(2);
  SetReverbGain(0.5f);
  SetReverbTime(20);
  MuteReverb(2);
  const std::string file = settings_.Read(kSettingsFileName);

  ASSERT_TRUE(Load(SineBank()));
  StartMidi();
  TickAt(4000);
  PausePlay();
  StartMidi();
  StopMidi();
  UnloadDls();
  ASSERT_TRUE(Load(SineBank()));
  StartMidi();
  TickAt(4000);
  StopMidi();

  EXPECT_EQ(GetVolume(), 0.75f);
  EXPECT_EQ(GetMuteVolume(), 2);
  EXPECT_EQ(GetReverbGain(), 0.5f);
  EXPECT_EQ(GetReverbTime(), 20);
  EXPECT_EQ(GetMuteReverb(), 2);
  EXPECT_EQ(settings_.Read(kSettingsFileName), file);
  EXPECT_EQ(file,
            "[Volume]\nVolume=75\nMute=2\n\n"
            "[Reverb]\nGain=50\nDelay=20\nMute=2\n");
}

}  // namespace
