// The exported MidiMessage: the host's one door for musical events.
#include "engine/engine_lock.h"
#include "quavelox.h"
#include "synth/midi_dispatch.h"

// Host thread; waits for a running tick's mix step, never for a file or an allocation.
extern "C" QUAVELOX_API void QUAVELOX_CALL MidiMessage(uint32_t message) {
  std::lock_guard<std::mutex> lock(engineMutex);
  DispatchMidiMessage(message);
}
