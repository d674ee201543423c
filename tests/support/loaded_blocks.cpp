// Release of everything the engine allocated, for tests.
#include "support/loaded_blocks.h"
#include "engine/exported_engine.h"

#include "engine/engine_state.h"
#include "platform/virtual.h"

void ReleaseLoadedBlocks() {
  FailAllocationAfter(-1);
  ReleaseEngineBlocks(ExportedEngine());
}
