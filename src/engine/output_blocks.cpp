/*
 * Storage for the blocks and device state that OpenOutput accesses under engineMutex.
 */
#include "engine/output_state.h"

OutputBlocks outputBlocks;
OutputState outputState;
