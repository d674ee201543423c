// The engine of offline programs has no system sound device: opening it fails as with no sound
// server, and the virtual device still plays.
#include <gtest/gtest.h>

#include "platform/virtual.h"
#include "platform/wave_out.h"

namespace {

TEST(NoSystemDevice, OpensNothingWhileTheVirtualDeviceOpens) {
  PcmWaveFormat format = {kWaveFormatPcm, 2, 22050, 88200, 4, 16};
  WaveOutHandle handle{};
  SelectOutputDriver(OutputDriver::kSystem);
  EXPECT_EQ(WaveOutOpen(&handle, kWaveOutDefaultDevice, &format), kWaveOutNoDriver);
  SelectOutputDriver(OutputDriver::kVirtual);
  ASSERT_EQ(WaveOutOpen(&handle, kWaveOutDefaultDevice, &format), kWaveOutOk);
  EXPECT_EQ(WaveOutClose(handle), kWaveOutOk);
  SelectOutputDriver(OutputDriver::kSystem);
}

}  // namespace
