// What a host may choose about the system's sound device, before StartMidi: the sound system its
// stream opens on. The engine's exports know nothing of it; offline devices ignore it.
//
// On Linux the stream is RtAudio's. By default it opens on the first of PulseAudio (or PipeWire's
// Pulse server), ALSA and JACK that has a device; a chosen API is the only one tried. A JACK
// server runs at its own rate (44,100 or 48,000 Hz as a rule), so on JACK the device resamples
// the engine's 22,050 Hz output to the server's rate; the position the engine reads still counts
// 22,050 Hz frames. Windows has one device and ignores the choice.
//
// Threads: any thread; a device already open keeps the API it opened on.
#pragma once

#include <cstdint>
#include <string>

enum class SoundApi : uint8_t {
  kAny,    // the first that has a device, in the order above
  kPulse,  // PulseAudio, or PipeWire through its Pulse server
  kAlsa,   // ALSA's default device
  kJack,   // the running JACK server (JACK_DEFAULT_SERVER, else the default one)
};
void SelectSoundApi(SoundApi api);
SoundApi SelectedSoundApi();

// Why the last open of the system device failed, in a few words a host can add to its own
// message ("the JACK server never ran the stream"); "" when it opened or its backend does not
// say. The engine's own message for a failed open stays as it is.
std::string SoundDeviceFailure();
