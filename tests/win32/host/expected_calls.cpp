// The expected system calls of the lifecycle exports.
#include "win32/host/expected_calls.h"

namespace {

// These lines are compared as text with what the recorders write, so wording, spacing and order
// must match theirs exactly. Each function lists one export's calls in sequence, and a test joins
// several lists into a whole transcript.
const char kCaps[] = "  timeGetDevCaps(8 bytes)";
const char kBegin[] = "  timeBeginPeriod(1)";
const char kEnd[] = "  timeEndPeriod(1)";
// The figures hang together: 2 channels of 16 bits make 4 bytes a frame, and 22050 frames a second
// make 88200 bytes.
const char kOpen[] =
    "  waveOutOpen(WAVE_MAPPER, tag 1, 2 ch, 22050 Hz, 88200 B/s, align 4, 16 bit, callback 0, "
    "CALLBACK_NULL)";
const char kTimer[] =
    "  timeSetEvent(40 ms, 1 ms, TimerCallBack, user 0, periodic, synchronous kill)";
const char kKill[] = "  timeKillEvent";

}  // namespace

Lines Joined(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

Lines FreshStartCalls() {
  // The 17640 bytes are 0.2 s of sound at 88200 B/s, or five 40 ms ticks. Flags 0x0c mark loop
  // begin and end; preparing adds 0x02, hence 0x0e.
  return {kCaps,
          kBegin,
          std::string(kOpen) + " = ok",
          "  waveOutPrepareHeader(17640 bytes, flags 0x0c, loops 2147483647, header 32 bytes)",
          "  waveOutWrite(flags 0x0e, header 32 bytes)",
          kTimer};
}

Lines FailedStartCalls() {
  return {kCaps, kBegin, std::string(kOpen) + " = error",
          "  box \"WaveOut Open Error\" \"Quavelle\"", kTimer};
}

Lines AbandonedStartCalls() {
  return {kCaps, kBegin, "  box \"WaveOut Open Error\" \"Quavelle\"", kTimer};
}

Lines LateOpenCalls() {
  return {std::string(kOpen) + " = ok", "  waveOutClose"};
}

Lines ResumeCalls(bool device) {
  if (!device) return {kCaps, kBegin, kTimer};
  return {kCaps, kBegin, "  waveOutRestart", kTimer};
}

Lines PauseCalls(bool device) {
  if (!device) return {kKill, kEnd};
  return {kKill, kEnd, "  waveOutPause"};
}

Lines StopCalls(bool device) {
  if (!device) return {kKill, kEnd};
  return {"  waveOutReset", "  waveOutUnprepareHeader(header 32 bytes)", "  waveOutClose", kKill,
          kEnd};
}
