// The output ring on the sound device: open, fill the header, submit; reset, close; and the
// tick (what the TimerCallBack export runs), which finds how far the device has played since the
// previous tick and renders exactly that stretch into the ring, just behind the play
// position, where the device reaches it again one lap (200 ms) later.
#include "engine/output.h"

#include <cstring>
#include <mutex>

#include "engine/engine_state.h"
#include "midifile/playback_cursor.h"
#include "mix/master_mix.h"
#include "mix/mixer_settings.h"
#include "platform/wave_out.h"
#include "synth/voice_renderer.h"

namespace {

constexpr uint16_t kOutputBits = 16;
// 2^31 - 1 laps of 200 ms: over 13 years of output.
constexpr uint32_t kRingLaps = 2147483647u;

// Every block the mix step reads or writes; after UnloadDls (even one the host made while
// the tick still runs) some are gone and the tick renders nothing.
bool MixBlocksPresent(const EngineBlocks& b) {
  return b.ring && b.mixBuffer && b.echo.inputHistory && b.echo.outputHistory &&
         b.bank.samples.sampleMemory;
}

}  // namespace

uint16_t OpenOutput(Engine& engine) {
  OutputState& output = engine.tick.output;
  void* waveHead;
  int16_t* ring;
  {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    waveHead = engine.tick.blocks.waveHead;
    ring = engine.tick.blocks.ring;
  }
  if (!waveHead || !ring) return 0;

  const PcmWaveFormat format = {kWaveFormatPcm,    kOutputChannels,
                                kOutputRate,       kOutputRate * kOutputFrameBytes,
                                kOutputFrameBytes, kOutputBits};
  WaveOutHandle device = 0;
  uint32_t result = WaveOutOpen(*engine.services->device, &device, kWaveOutDefaultDevice, &format);
  {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    output.device = device;
  }
  if (result != kWaveOutOk) {
    engine.services->showMessageBox(engine.services->context, "WaveOut Open Error", "Quavelle");
    return 0;
  }

  auto* header = static_cast<WaveHeader*>(waveHead);
  *header = {};
  header->data = reinterpret_cast<uint8_t*>(ring);
  header->bufferLength = kRingBytes;
  header->flags = kWaveHeaderBeginLoop | kWaveHeaderEndLoop;
  header->loops = kRingLaps;
  WaveOutPrepareHeader(device, header, sizeof(WaveHeader));
  {
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    std::memset(ring, 0, kRingBytes);
    output.lastPosition = 0;
    // The new device counts from 0: a tick that finds it closed again before its first query
    // must not measure from the previous device's count.
    output.positionQuery.u.bytes = 0;
  }
  WaveOutWrite(device, header, sizeof(WaveHeader));
  return 1;
}

void CloseOutput(Engine& engine) {
  // `device` changes only in OpenOutput, under the same lifecycle lock as this call.
  WaveOutReset(engine.tick.output.device);
  WaveOutClose(engine.tick.output.device);
}

void Tick(Engine& engine) {
  std::lock_guard<std::mutex> lock(engine.engineMutex);
  TickFields& t = engine.tick;
  OutputState& output = t.output;
  const PlatformServices& services = *engine.services;
  StampPlaybackCursor(t.cursor, services.milliseconds(services.context));

  // A failed query (no device, a closed one) leaves the previous count, so nothing moves.
  WaveOutGetPosition(output.device, &output.positionQuery, sizeof(WaveTime));
  const uint32_t byteCount = output.positionQuery.u.bytes;
  const uint16_t play = static_cast<uint16_t>((byteCount % kRingBytes) / 2);
  const uint16_t last = output.lastPosition;
  output.playPosition = play;

  // Sample indexes to frames: halve the distance, dropping an odd sample. Behind the last
  // position means the device has passed the end of the ring since then.
  uint32_t frames =
      play >= last ? uint32_t(play - last) / 2 : kRingFrames - uint32_t(last - play) / 2;
  // The MixBuffer holds half a lap; a later tick loses the rest of the stretch, which keeps
  // the previous lap's audio.
  if (frames > kMixBufferFrames) frames = kMixBufferFrames;

  EngineBlocks& b = t.blocks;
  if (MixBlocksPresent(b)) {
    const bool muted = engine.settings.volumeMute.load(std::memory_order_relaxed) != 0;
    RenderVoices(t.synth, services, static_cast<uint16_t>(frames), b.bank.samples.sampleMemory,
                 b.mixBuffer, muted);
    MasterMix(engine.settings, static_cast<uint16_t>(frames), b.mixBuffer, b.echo, b.ring, last);
  }
  output.lastPosition = play;
}
