/*
 * Defines the mutex that MidiMessage holds while it dispatches a message.
 */
#include "engine/engine_lock.h"

std::mutex engineMutex;
