// The wave-out front end and the virtual device: handles, formats, the looping buffer and
// the byte count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/virtual.h"
#include "platform/wave_out.h"

namespace {

// The fields must agree with each other: two channels of 16 bits make a 4-byte block, and 22050
// blocks a second make 88200 bytes.
PcmWaveFormat StereoFormat() {
  return {kWaveFormatPcm, 2, 22050, 88200, 4, 16};
}

// Every test here starts with an open virtual device and a looping 80-byte header that is filled
// in but not yet prepared. Preparing and writing are left to Submit, so a test can also look at
// the device before them or break the header first.
class VirtualWaveOut : public testing::Test {
 protected:
  void SetUp() override {
    SelectOutputDriver(OutputDriver::kVirtual);
    ResetVirtualWaveOut();
    PcmWaveFormat format = StereoFormat();
    ASSERT_EQ(WaveOutOpen(&handle, kWaveOutDefaultDevice, &format), kWaveOutOk);
    // Each sample holds its own index, so a played value tells where it came from: frame n starts
    // with the value 2n.
    for (size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = static_cast<int16_t>(i);
    header = {};
    header.data = reinterpret_cast<uint8_t*>(buffer.data());
    header.bufferLength = static_cast<uint32_t>(buffer.size() * 2);
    // Only the two loop flags are set, so the header counts as unprepared until
    // WaveOutPrepareHeader has run.
    header.flags = kWaveHeaderBeginLoop | kWaveHeaderEndLoop;
  }
  void TearDown() override {
    // This closes whatever `handle` holds by then, so a test that closes and reopens the device
    // must store the new handle there.
    WaveOutClose(handle);
    ResetVirtualWaveOut();
    SelectOutputDriver(OutputDriver::kSystem);
  }
  // A failed ASSERT here returns from Submit alone; the calling test is marked as failed but runs
  // on.
  void Submit() {
    ASSERT_EQ(WaveOutPrepareHeader(handle, &header, sizeof header), kWaveOutOk);
    ASSERT_EQ(WaveOutWrite(handle, &header, sizeof header), kWaveOutOk);
  }
  // EXPECT is needed here because ASSERT can only be used in functions that return void.
  uint32_t Bytes() {
    WaveTime t{kTimeBytes, {}};
    EXPECT_EQ(WaveOutGetPosition(handle, &t, sizeof t), kWaveOutOk);
    return t.u.bytes;
  }

  WaveOutHandle handle = 0;
  std::vector<int16_t> buffer = std::vector<int16_t>(40);  // 20 stereo frames
  WaveHeader header{};
};

TEST(WaveOutFormat, OnlyConsistentSixteenBitPcmOpens) {
  SelectOutputDriver(OutputDriver::kVirtual);
  struct Case {
    PcmWaveFormat format;
    uint32_t result;
  } cases[] = {
      {{kWaveFormatPcm, 2, 22050, 88200, 4, 16}, kWaveOutOk},
      {{kWaveFormatPcm, 1, 22050, 44100, 2, 16}, kWaveOutOk},
      {{3, 2, 22050, 88200, 4, 16}, kWaveOutBadFormat},               // not PCM
      {{kWaveFormatPcm, 2, 22050, 44100, 2, 8}, kWaveOutBadFormat},   // 8-bit
      {{kWaveFormatPcm, 2, 22050, 88200, 2, 16}, kWaveOutBadFormat},  // wrong block alignment
      {{kWaveFormatPcm, 2, 22050, 1000, 4, 16}, kWaveOutBadFormat},   // wrong byte rate
      {{kWaveFormatPcm, 6, 22050, 264600, 12, 16}, kWaveOutBadFormat},
      {{kWaveFormatPcm, 2, 0, 0, 4, 16}, kWaveOutBadFormat},
  };
  for (const Case& c : cases) {
    // A nonzero start value shows that a refused open really writes 0 to the handle.
    WaveOutHandle h = 123;
    EXPECT_EQ(WaveOutOpen(&h, kWaveOutDefaultDevice, &c.format), c.result)
        << c.format.channels << "ch " << c.format.bitsPerSample << "bit";
    if (c.result == kWaveOutOk) {
      EXPECT_NE(h, 0u);
      // Without this close the next accepted format would find the device still in use and get
      // kWaveOutAllocated.
      EXPECT_EQ(WaveOutClose(h), kWaveOutOk);
    } else {
      EXPECT_EQ(h, 0u);
    }
  }
  PcmWaveFormat f = StereoFormat();
  WaveOutHandle h = 0;
  // The format is valid here, so the device number alone causes the refusal.
  EXPECT_EQ(WaveOutOpen(&h, 7, &f), kWaveOutBadDevice);
  EXPECT_EQ(WaveOutOpen(&h, kWaveOutDefaultDevice, nullptr), kWaveOutInvalidParam);
  SelectOutputDriver(OutputDriver::kSystem);
}

TEST_F(VirtualWaveOut, PlaysTheBufferInAnEndlessLoopAndCountsBytes) {
  Submit();
  EXPECT_EQ(header.flags & kWaveHeaderPrepared, kWaveHeaderPrepared);
  EXPECT_EQ(Bytes(), 0u);
  std::vector<int16_t> played(2 * 32);
  // The request is longer than the 20-frame buffer, so a single call has to cross the loop point.
  EXPECT_EQ(AdvanceVirtualWaveOut(32, played.data()), 32u);  // 20 frames, then 12 from the top
  // Sample 39 is the last of the first lap; played[40] is 0 again and played[63] is 23.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(played[i], i % 40) << i;
  // 32 frames of 4 bytes: the count keeps growing past the 80-byte buffer instead of wrapping with
  // it.
  EXPECT_EQ(Bytes(), 128u);
  EXPECT_EQ(AdvanceVirtualWaveOut(4, played.data()), 4u);
  // Frame 32 is frame 12 of the second lap, whose left sample is 24.
  EXPECT_EQ(played[0], 24);
  EXPECT_EQ(Bytes(), 144u);
}

TEST_F(VirtualWaveOut, PlaysWhatIsWrittenBehindThePlayPointOneLapLater) {
  Submit();
  std::vector<int16_t> played(40);
  // Five frames take samples 0 to 9, exactly the ones overwritten next.
  AdvanceVirtualWaveOut(5, played.data());
  for (int i = 0; i < 10; ++i)
    buffer[i] = static_cast<int16_t>(1000 + i);  // just played
  // 5 + 15 frames complete the lap of 20, so the call after this one starts at the top of the
  // buffer and meets the new values.
  AdvanceVirtualWaveOut(15, played.data());      // the rest of this lap is still the old audio
  EXPECT_EQ(played[0], 10);
  AdvanceVirtualWaveOut(5, played.data());
  EXPECT_EQ(played[0], 1000);
  EXPECT_EQ(played[9], 1009);
}

TEST_F(VirtualWaveOut, SilentAndStillUntilSubmittedWhilePausedAndAfterReset) {
  // Filled with 7 so that the zeros below prove the device writes silence even when it reports no
  // frames played.
  std::vector<int16_t> played(8, 7);
  EXPECT_EQ(AdvanceVirtualWaveOut(4, played.data()), 0u);  // nothing submitted yet
  EXPECT_EQ(played, std::vector<int16_t>(8, 0));
  Submit();
  // With no output buffer the device still advances: 4 frames, or 16 bytes.
  AdvanceVirtualWaveOut(4, nullptr);
  EXPECT_EQ(WaveOutPause(handle), kWaveOutOk);
  EXPECT_EQ(AdvanceVirtualWaveOut(4, played.data()), 0u);
  EXPECT_EQ(Bytes(), 16u);  // a paused device keeps its count
  EXPECT_EQ(WaveOutRestart(handle), kWaveOutOk);
  AdvanceVirtualWaveOut(1, played.data());
  // Four frames were played before the pause, so the next left sample is number 8.
  EXPECT_EQ(played[0], 8);  // and goes on where it stopped
  EXPECT_EQ(WaveOutReset(handle), kWaveOutOk);
  EXPECT_EQ(Bytes(), 0u);
  EXPECT_EQ(AdvanceVirtualWaveOut(4, played.data()), 0u);  // reset drops the buffer
  Submit();  // the device stays open and takes a new buffer from its first byte
  AdvanceVirtualWaveOut(1, played.data());
  EXPECT_EQ(played[0], 0);
}

// Closing and reopening gives a new handle value; the old one and zero must then fail in every
// call without changing the caller's record or the device now open.
TEST_F(VirtualWaveOut, StaleAndNullHandlesAreRejectedHarmlessly) {
  Submit();
  AdvanceVirtualWaveOut(3, nullptr);
  // Copied first, because the reopen below overwrites `handle`.
  WaveOutHandle stale = handle;
  ASSERT_EQ(WaveOutClose(handle), kWaveOutOk);
  PcmWaveFormat format = StereoFormat();
  ASSERT_EQ(WaveOutOpen(&handle, kWaveOutDefaultDevice, &format), kWaveOutOk);
  EXPECT_NE(handle, stale);
  for (WaveOutHandle bad : {stale, WaveOutHandle{0}}) {
    WaveTime t{kTimeBytes, {}};
    // A marker value: a rejected query must leave the record as it was.
    t.u.bytes = 4242;
    EXPECT_EQ(WaveOutGetPosition(bad, &t, sizeof t), kWaveOutInvalidHandle);
    EXPECT_EQ(t.u.bytes, 4242u);
    EXPECT_EQ(WaveOutPause(bad), kWaveOutInvalidHandle);
    EXPECT_EQ(WaveOutRestart(bad), kWaveOutInvalidHandle);
    EXPECT_EQ(WaveOutReset(bad), kWaveOutInvalidHandle);
    EXPECT_EQ(WaveOutPrepareHeader(bad, &header, sizeof header), kWaveOutInvalidHandle);
    EXPECT_EQ(WaveOutWrite(bad, &header, sizeof header), kWaveOutInvalidHandle);
    EXPECT_EQ(WaveOutClose(bad), kWaveOutInvalidHandle);
  }
  // Pause and reset were both tried with the old handle, so either one reaching the new device
  // would show in its state.
  EXPECT_FALSE(VirtualWaveOutState().paused);  // the open device was not touched
  EXPECT_EQ(VirtualWaveOutState().resets, 0u);
  // Only one handle can be open at a time; `handle` still holds the device.
  WaveOutHandle second = 0;
  EXPECT_EQ(WaveOutOpen(&second, kWaveOutDefaultDevice, &format), kWaveOutAllocated);
}

TEST_F(VirtualWaveOut, WriteNeedsAPreparedLoopingHeader) {
  EXPECT_EQ(WaveOutWrite(handle, &header, sizeof header), kWaveOutUnprepared);
  ASSERT_EQ(WaveOutPrepareHeader(handle, &header, sizeof header), kWaveOutOk);
  // The prepared flag stays set, so this refusal comes from the missing loop end and not from
  // kWaveOutUnprepared.
  header.flags &= ~kWaveHeaderEndLoop;
  EXPECT_EQ(WaveOutWrite(handle, &header, sizeof header), kWaveOutInvalidParam);
  header.flags |= kWaveHeaderEndLoop;
  // One and a half frames of 4 bytes.
  header.bufferLength = 6;  // not whole frames
  EXPECT_EQ(WaveOutWrite(handle, &header, sizeof header), kWaveOutInvalidParam);
  EXPECT_EQ(WaveOutWrite(handle, &header, 48), kWaveOutInvalidParam);
  // None of the refused writes may have started playback.
  EXPECT_FALSE(VirtualWaveOutState().playing);
}

TEST_F(VirtualWaveOut, FailedPositionQueryLeavesTheRecordAlone) {
  Submit();
  AdvanceVirtualWaveOut(10, nullptr);
  SetVirtualWaveOutPositionFailure(true);
  WaveTime t{kTimeBytes, {}};
  // Any value other than the true count of 40 would do; it must survive the failed query.
  t.u.bytes = 99;
  EXPECT_NE(WaveOutGetPosition(handle, &t, sizeof t), kWaveOutOk);
  EXPECT_EQ(t.u.bytes, 99u);
  SetVirtualWaveOutPositionFailure(false);
  // 10 frames of 4 bytes: the failed query did not disturb the count either.
  EXPECT_EQ(Bytes(), 40u);
}

TEST_F(VirtualWaveOut, PositionInOtherUnits) {
  Submit();
  AdvanceVirtualWaveOut(20, nullptr);
  // Replaces the 80 bytes really played with exactly three seconds' worth, 264600, so the
  // conversions below come out whole.
  SetVirtualWaveOutByteCount(88200 * 3);
  WaveTime t{kTimeMs, {}};
  ASSERT_EQ(WaveOutGetPosition(handle, &t, sizeof t), kWaveOutOk);
  EXPECT_EQ(t.u.ms, 3000u);
  t.type = kTimeSamples;
  ASSERT_EQ(WaveOutGetPosition(handle, &t, sizeof t), kWaveOutOk);
  // 264600 bytes divided by 4 bytes a frame: a "sample" here is a whole stereo frame.
  EXPECT_EQ(t.u.samples, 66150u);
  t.type = 0x20;  // a unit the device can't give is answered in bytes
  ASSERT_EQ(WaveOutGetPosition(handle, &t, sizeof t), kWaveOutOk);
  // The device rewrites the type, so a caller must check it after the call before choosing a union
  // member.
  EXPECT_EQ(t.type, kTimeBytes);
  EXPECT_EQ(t.u.bytes, 264600u);
}

// Not a fixture test, since the fixture's SetUp insists on an open that succeeds.
TEST(VirtualWaveOutOpen, InjectedOpenFailure) {
  SelectOutputDriver(OutputDriver::kVirtual);
  SetVirtualWaveOutOpenFailure(true);
  PcmWaveFormat format = StereoFormat();
  WaveOutHandle h = 5;
  EXPECT_EQ(WaveOutOpen(&h, kWaveOutDefaultDevice, &format), kWaveOutNoDriver);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(VirtualWaveOutState().open);
  // The reset also clears the injected failure, which is why the same open then succeeds.
  ResetVirtualWaveOut();
  EXPECT_EQ(WaveOutOpen(&h, kWaveOutDefaultDevice, &format), kWaveOutOk);
  EXPECT_EQ(WaveOutClose(h), kWaveOutOk);
  SelectOutputDriver(OutputDriver::kSystem);
}

}  // namespace
