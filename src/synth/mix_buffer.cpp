/*
 * Holds the one shared accumulator pointer, null until a buffer is allocated.
 */
#include "synth/mix_buffer.h"

int32_t* mixBuffer = nullptr;
