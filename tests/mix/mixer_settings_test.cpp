// The ten mixer exports: clamping, the millisecond conversions, and the entries they record.
#include "mix/mixer_settings.h"
#include "engine/exported_engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "platform/notices.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/settings_sandbox.h"

namespace {

// Drives the exported setters and checks what they leave behind: the value the getter returns and
// the exact text of the settings file. The settings record is shared by the whole process, so the
// fixture puts it back to defaults around each test. The file needs no such reset, because each
// test gets a fresh directory and the settings directory is pointed there while the fixture lives.
class MixerSettings : public ::testing::Test {
 protected:
  void SetUp() override { Defaults(); }
  void TearDown() override { Defaults(); }
  static void Defaults() {
    // Assigns the fields directly, since the setters would also write entries into the file that
    // the tests compare whole.
    ExportedSettings().masterVolume = 1.0f;
    ExportedSettings().reverbGain = 0.0f;
    ExportedSettings().reverbDelay = 0;
    ExportedSettings().volumeMute = 0;
    ExportedSettings().reverbMute = 0;
  }
  std::string File() const { return dir.Read(kSettingsFileName); }

  // Must stay above `into`, which is built from its path; members are destroyed in reverse, so the
  // redirection ends first.
  TempDir dir;
  ScopedSettingsDirectory into{dir.path()};
};

struct LevelCase {
  float in;
  float stored;
  const char* recorded;
};

// The 0.9, 0.29 and 0.57 rows also pin the precision of the product: 0.9f x 100 is 89.9999976,
// which rounds to 90 as a float, so 89 needs a wider type. NaN has its own row because it fails
// every ordered comparison.
const LevelCase kLevelCases[] = {
    {1.5f, 1.0f, "100"},
    {-0.2f, 0.0f, "0"},
    {std::numeric_limits<float>::quiet_NaN(), 0.0f, "0"},
    {std::numeric_limits<float>::infinity(), 1.0f, "100"},
    {-std::numeric_limits<float>::infinity(), 0.0f, "0"},
    {0.9f, 0.9f, "89"},  // 0.89999998 x 100, truncated
    {0.29f, 0.29f, "28"},
    {0.57f, 0.57f, "56"},
    {0.5f, 0.5f, "50"},
    {0.25f, 0.25f, "25"},
    {0.75f, 0.75f, "75"},
    {1.0f, 1.0f, "100"},
};

TEST_F(MixerSettings, VolumeIsClampedAndRecordedAsTruncatedPercent) {
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(c.in);
    SetVolume(c.in);
    EXPECT_EQ(GetVolume(), c.stored);
    EXPECT_EQ(File(), std::string("[Volume]\nVolume=") + c.recorded + "\n");
  }
}

TEST_F(MixerSettings, ReverbGainIsClampedAndRecordedAsTruncatedPercent) {
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(c.in);
    SetReverbGain(c.in);
    EXPECT_EQ(GetReverbGain(), c.stored);
    EXPECT_EQ(File(), std::string("[Reverb]\nGain=") + c.recorded + "\n");
  }
}

TEST_F(MixerSettings, ReverbTimeConvertsToSamplesAndBack) {
  // One millisecond is 22.05 samples: 90 ms gives 1984.5, kept as 1984, which reads back as 89.98
  // and so 89. The delay stops at 2000, but the file records the time before that limit, as with
  // 5000. Only the low 16 bits of the argument count, so 65556 acts as 20. A negative time sets
  // the delay to 0 and writes nothing.
  struct {
    int32_t argument;
    uint16_t delay;
    int32_t readBack;
    const char* recorded;  // nullptr: the file keeps the previous entry
  } const cases[] = {
      {0, 0, 0, "0"},
      {20, 441, 20, "20"},
      {1, 22, 0, "1"},
      {90, 1984, 89, "90"},
      {91, 2000, 90, "91"},
      {5000, 2000, 90, "5000"},
      {32767, 2000, 90, "32767"},
      {10, 220, 9, "10"},  // 220 samples read back as 9.97 ms
      {-5, 0, 0, nullptr},
      {20, 441, 20, "20"},
      {40000, 0, 0, nullptr},  // low 16 bits read as -25536
      {65536 + 20, 441, 20, "20"},
      {-65536 + 91, 2000, 90, "91"},
  };
  std::string last = "(none)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    SetReverbTime(c.argument);
    EXPECT_EQ(ExportedSettings().reverbDelay.load(), c.delay);
    EXPECT_EQ(GetReverbTime(), c.readBack);
    if (c.recorded) last = std::string("[Reverb]\nDelay=") + c.recorded + "\n";
    if (last != "(none)") {
      EXPECT_EQ(File(), last);
    }
  }
}

TEST(ReverbTimeConversion, MatchesIntegerFormsOverTheWholeRange) {
  for (int ms = 0; ms <= 32767; ++ms) {
    ASSERT_EQ(ReverbDelayFromMilliseconds(static_cast<int16_t>(ms)), std::min(441 * ms / 20, 2000))
        << ms;
  }
  for (int delay = 0; delay <= 2000; ++delay) {
    ASSERT_EQ(MillisecondsFromReverbDelay(static_cast<uint16_t>(delay)), 20 * delay / 441) << delay;
  }
}

TEST_F(MixerSettings, MuteFlagsAreStoredAsPassed) {
  struct {
    int32_t flag;
    const char* recorded;
  } const cases[] = {{2, "2"}, {1, "1"}, {-1, "-1"}, {0, "0"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    MuteVolume(c.flag);
    MuteReverb(c.flag);
    EXPECT_EQ(GetMuteVolume(), c.flag);
    EXPECT_EQ(GetMuteReverb(), c.flag);
    EXPECT_EQ(File(), std::string("[Volume]\nMute=") + c.recorded +
                          "\n\n[Reverb]\nMute=" + c.recorded + "\n");
  }
}

TEST_F(MixerSettings, AllSettersShareOneFile) {
  SetVolume(0.75f);
  SetReverbGain(0.5f);
  SetReverbTime(20);
  MuteVolume(2);
  MuteReverb(1);
  // Rewrites the first entry after both sections exist, so it must change in place without moving
  // the others.
  SetVolume(1.0f);
  EXPECT_EQ(File(),
            "[Volume]\nVolume=100\nMute=2\n\n"
            "[Reverb]\nGain=50\nDelay=20\nMute=1\n");
}

TEST_F(MixerSettings, UnwritableFileKeepsNewValueSilently) {
  RecordNotices(true);
  ClearRecordedNotices();
  // A directory in the file's place, and a settings directory below a regular file.
  ASSERT_EQ(::mkdir(dir.File(kSettingsFileName).c_str(), 0700), 0);
  SetVolume(0.5f);
  EXPECT_EQ(GetVolume(), 0.5f);
  dir.Write("plain", std::string("x"));
  {
    // The parent of this path is a regular file, so the directory can't be created.
    ScopedSettingsDirectory below(dir.File("plain") + "/sub");
    MuteReverb(2);
    SetReverbTime(20);
  }
  EXPECT_EQ(GetMuteReverb(), 2);
  EXPECT_EQ(GetReverbTime(), 20);
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  RecordNotices(false);
}

}  // namespace
