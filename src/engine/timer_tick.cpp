// The tick: find how far the device has played since the previous tick and render exactly
// that stretch into the ring, just behind the play position, where the device reaches it
// again one lap (200 ms) later.
#include "engine/timer_tick.h"

#include <mutex>

#include "bank/sound_bank.h"
#include "engine/engine_lock.h"
#include "engine/output_state.h"
#include "midifile/playback_cursor.h"
#include "mix/echo_line.h"
#include "mix/master_mix.h"
#include "quavelox.h"
#include "synth/mix_buffer.h"
#include "synth/voice_renderer.h"

namespace {

// Every block the mix step reads or writes; after UnloadDls (even one the host made while
// the tick still runs) some are gone and the tick renders nothing.
bool MixBlocksPresent() {
  return outputBlocks.ring && mixBuffer && echoLine.inputHistory && echoLine.outputHistory &&
         soundBank.sampleMemory;
}

}  // namespace

extern "C" QUAVELOX_API void QUAVELOX_CALL TimerCallBack(uint32_t /*timerId*/, uint32_t /*message*/,
                                                         uint32_t /*user*/, uint32_t /*reserved1*/,
                                                         uint32_t /*reserved2*/) {
  std::lock_guard<std::mutex> lock(engineMutex);
  StampPlaybackCursor();

  // A failed query (no device, a closed one) leaves the previous count, so nothing moves.
  WaveOutGetPosition(outputState.device, &outputState.positionQuery, sizeof(WaveTime));
  const uint32_t byteCount = outputState.positionQuery.u.bytes;
  const uint16_t play = static_cast<uint16_t>((byteCount % kRingBytes) / 2);
  const uint16_t last = outputState.lastPosition;
  outputState.playPosition = play;

  // Sample indexes to frames: halve the distance, dropping an odd sample. Behind the last
  // position means the device has passed the end of the ring since then.
  uint32_t frames =
      play >= last ? uint32_t(play - last) / 2 : kRingFrames - uint32_t(last - play) / 2;
  // The MixBuffer holds half a lap; a later tick loses the rest of the stretch, which keeps
  // the previous lap's audio.
  if (frames > kMixBufferFrames) frames = kMixBufferFrames;

  if (MixBlocksPresent()) {
    RenderVoices(static_cast<uint16_t>(frames));
    MasterMix(static_cast<uint16_t>(frames), outputBlocks.ring, last);
  }
  outputState.lastPosition = play;
}
