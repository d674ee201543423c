// Release of everything LoadDls allocates, for tests.
#include "support/loaded_blocks.h"

#include "bank/bank_release.h"
#include "bank/block_publish.h"
#include "engine/output_state.h"
#include "mix/echo_line.h"
#include "platform/memory.h"
#include "platform/virtual.h"
#include "synth/mix_buffer.h"

void ReleaseLoadedBlocks() {
  FailAllocationAfter(-1);
  RetractBlock(outputBlocks.waveHead);
  RetractBlock(outputBlocks.ring);
  ReleaseSampleMemory();
  RetractBlock(mixBuffer);
  RetractBlock(echoLine.inputHistory);
  RetractBlock(echoLine.outputHistory);
  ReleaseTableBlocks();
}
