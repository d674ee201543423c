// The system device of programs that never play live (the tool's offline front): it opens
// nothing, so those programs load no audio library. Their engine plays on the virtual device;
// a StartMidi on this one fails as with no sound server at all ("WaveOut Open Error").
#include "platform/driver.h"

namespace {

uint32_t OpenNothing(const PcmWaveFormat&) {
  return kWaveOutNoDriver;
}

// Never reached: the front end passes no call on without an open device.
uint32_t NoDevice(WaveHeader*) {
  return kWaveOutInvalidHandle;
}
uint32_t NoPosition(uint32_t*) {
  return kWaveOutInvalidHandle;
}
uint32_t NoChange() {
  return kWaveOutInvalidHandle;
}
void NoAction() {}

}  // namespace

const WaveOutDriver systemWaveOut = {OpenNothing, NoDevice, NoDevice, NoPosition,
                                     NoChange,    NoChange, NoAction, NoAction};
