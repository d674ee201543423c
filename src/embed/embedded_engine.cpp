// The embedding API (include/quavelox_engine.h): engines of the caller's own, each an Engine
// record on the heap with services of its own: a clock that stands still (the renderer's time
// budget never cuts a voice short), notices kept as the open's error text, and the bank files
// of one directory. No device, no timer and no settings file.
//
// Rendering runs in chunks of up to kChunkFrames, each one RenderVoices and MasterMix call, as
// the exported engine's tick renders one stretch. A chunk's envelope and modulation ticks, and
// the gains modulation leaves for the next block, depend on where the chunk starts and ends, so
// the chunks must not follow the caller's calls. They start at frame 0 and end after
// kChunkFrames, or at the first block boundary after a message or setting (which takes effect
// there). A call of a chunk's first frames renders them exactly as a call of the whole chunk
// does, so a chunk may be rendered again from the state it started from, further or less far,
// and the frames already handed out stay as they were. A call that ends inside a chunk keeps
// that state and either renders the whole chunk ahead, for the next call to take from, or only
// as far as it asks, when messages have been coming between calls: a message that comes before
// the end of what was rendered ahead puts the state back and renders the chunk again up to the
// message's boundary, and a call that goes on past a chunk rendered short renders it again
// further. Which is done costs time only; the samples are the same.
#include "embed/embedded_engine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "bank/bank_loader.h"
#include "engine/engine_state.h"
#include "mix/master_mix.h"
#include "mix/mixer_settings.h"
#include "platform/files.h"
#include "platform/services.h"
#include "synth/note_control.h"
#include "synth/voice_renderer.h"
#include "units.h"

namespace {

// The largest chunk of whole envelope ticks the MixBuffer holds, as the tool renders.
constexpr uint32_t kChunkFrames = kMixBufferFrames / kEnvelopeTickFrames * kEnvelopeTickFrames;
static_assert(QUAVELOX_ENGINE_BLOCK_FRAMES == kEnvelopeTickFrames);
static_assert(QUAVELOX_ENGINE_RATE == kOutputRate);
static_assert(2 * kChunkFrames <= kRingSamples, "a chunk's samples fit in the ring block");

// What a chunk changes: the voices and the echo, as they were at its start.
struct ChunkStart {
  VoicePool pool;
  int16_t inputHistory[kEchoSamples];
  int16_t outputHistory[kEchoSamples];
  uint16_t echoIndex;
};

}  // namespace

struct quavelox_engine {
  Engine engine;
  PlatformServices services{};
  std::string bankDirectory;  // "" is the current directory
  std::string notice;         // the first message the engine gave, for the open's error

  // Frames are counted from the engine's first. The last chunk rendered is
  // [chunkStart, rendered), its samples at the start of the ring block; the caller has had
  // every frame before `delivered`.
  uint64_t chunkStart = 0;
  uint64_t rendered = 0;
  uint64_t delivered = 0;
  bool chunkOpen = false;   // rendered short of its length and not cut by a message: may grow
  bool renderAhead = true;  // false while messages cut the chunks short
  ChunkStart start;         // the state at chunkStart, while the chunk may be rendered again
};

namespace {

uint32_t StandingClock(void*) {
  return 0;
}

void KeepNotice(void* context, const char* text, const char* /*caption*/) {
  auto* e = static_cast<quavelox_engine*>(context);
  if (e->notice.empty() && text) e->notice = text;
}

void DropDebugText(void*, const char*) {}

void KeepDirectory(void*, const char*) {}

std::string BankPath(const quavelox_engine& e, const char* bareName) {
  const std::string name = bareName ? bareName : "";
  if (e.bankDirectory.empty() || name.find('/') != std::string::npos) return name;
  return e.bankDirectory + "/" + name;
}

PlatformFile* OpenFromDirectory(void* context, const char* bareName) {
  const std::string path = BankPath(*static_cast<quavelox_engine*>(context), bareName);
  return path.empty() ? nullptr : OpenFileForReading(path.c_str());
}

bool SizeInDirectory(void* context, const char* bareName, uint64_t* size) {
  const std::string path = BankPath(*static_cast<quavelox_engine*>(context), bareName);
  return !path.empty() && FileSizeOf(path.c_str(), size);
}

void Report(char* error, size_t errorSize, const std::string& text) {
  if (!error || errorSize == 0) return;
  const size_t length = std::min(text.size(), errorSize - 1);
  std::memcpy(error, text.data(), length);
  error[length] = '\0';
}

void SaveChunkStart(quavelox_engine& e) {
  const EngineBlocks& b = e.engine.tick.blocks;
  e.start.pool = e.engine.tick.synth.pool;
  std::memcpy(e.start.inputHistory, b.echo.inputHistory, kEchoHistoryBytes);
  std::memcpy(e.start.outputHistory, b.echo.outputHistory, kEchoHistoryBytes);
  e.start.echoIndex = b.echo.echoIndex;
}

void RestoreChunkStart(quavelox_engine& e) {
  EngineBlocks& b = e.engine.tick.blocks;
  e.engine.tick.synth.pool = e.start.pool;
  std::memcpy(b.echo.inputHistory, e.start.inputHistory, kEchoHistoryBytes);
  std::memcpy(b.echo.outputHistory, e.start.outputHistory, kEchoHistoryBytes);
  b.echo.echoIndex = e.start.echoIndex;
}

// Renders `frames` (at most kChunkFrames) from the current state into the ring block's start.
void RenderChunk(quavelox_engine& e, uint32_t frames) {
  Engine& engine = e.engine;
  EngineBlocks& b = engine.tick.blocks;
  const bool muted = engine.settings.volumeMute.load(std::memory_order_relaxed) != 0;
  RenderVoices(engine.tick.synth, e.services, static_cast<uint16_t>(frames),
               b.bank.samples.sampleMemory, b.mixBuffer, muted);
  MasterMix(engine.settings, static_cast<uint16_t>(frames), b.mixBuffer, b.echo, b.ring, 0);
}

// Brings the state to the block boundary at or after the frames handed out, where a message or
// setting takes effect: the chunk's rest is rendered again up to there when it goes further.
uint64_t BlockBoundaryAtOrAfter(uint64_t frame) {
  return (frame + kEnvelopeTickFrames - 1) / kEnvelopeTickFrames * kEnvelopeTickFrames;
}

// Where the chunk from `start` is rendered to for a call that wants frames up to `wanted`.
uint64_t ChunkEnd(const quavelox_engine& e, uint64_t start, uint64_t wanted) {
  const uint64_t whole = start + kChunkFrames;
  return e.renderAhead ? whole : std::min(whole, BlockBoundaryAtOrAfter(wanted));
}

// Brings the state to the block boundary at or after the frames handed out, where a message or
// setting takes effect, and ends the chunk there.
void SettleAtBoundary(quavelox_engine& e) {
  const uint64_t boundary = BlockBoundaryAtOrAfter(e.delivered);
  const bool cut = boundary < e.chunkStart + kChunkFrames && (e.chunkOpen || boundary < e.rendered);
  if (boundary < e.rendered) {
    RestoreChunkStart(e);
    RenderChunk(e, static_cast<uint32_t>(boundary - e.chunkStart));
    e.rendered = boundary;
  }
  e.chunkOpen = false;
  if (cut) e.renderAhead = false;
}

}  // namespace

// Voices that the chunk now rendered left sounding: the chunk's end, which a host that asks for
// whole chunks (the tool's blocks) sees after each call.
int EmbeddedActiveVoiceCount(const quavelox_engine* engine) {
  if (!engine) return 0;
  int count = 0;
  for (const Voice& v : engine->engine.tick.synth.pool.voices)
    count += v.active != 0;
  return count;
}

bool EmbeddedNoteHasRegion(const quavelox_engine* engine, uint8_t channel, uint8_t key) {
  if (!engine || channel >= kChannelCount || key > 127) return false;
  const Engine& e = engine->engine;
  const SoundBank& bank = e.tick.blocks.bank;
  Region region;
  return FindNoteRegion(channel, e.tick.synth.channels[channel].program, key, bank.table,
                        &region) &&
         RegionPlayable(region, channel, key, bank.samples);
}

extern "C" {

QUAVELOX_ENGINE_API quavelox_engine* quavelox_engine_open(const char* bank_dir, char* error,
                                                          size_t error_size) {
  Report(error, error_size, "");
  auto* e = new (std::nothrow) quavelox_engine();
  if (!e) {
    Report(error, error_size, "not enough memory for an engine");
    return nullptr;
  }
  // The system's memory; everything else of its own, and no device or timer at all.
  e->services = SystemServices();
  e->services.context = e;
  e->services.milliseconds = StandingClock;
  e->services.showMessageBox = KeepNotice;
  e->services.writeDebugText = DropDebugText;
  e->services.chooseBankDirectory = KeepDirectory;
  e->services.openBankFile = OpenFromDirectory;
  e->services.bankFileSize = SizeInDirectory;
  e->services.device = nullptr;
  e->services.timer = nullptr;
  if (bank_dir && *bank_dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(bank_dir, ec)) {
      Report(error, error_size, std::string(bank_dir) + ": no such bank directory");
      delete e;
      return nullptr;
    }
    e->bankDirectory = bank_dir;
  } else {
    e->bankDirectory = FindDefaultBankDirectory(kTableFileName);
  }
  InitialiseEngine(e->engine, e->services);
  if (LoadBank(e->engine) != 1) {
    const std::string where = e->bankDirectory.empty() ? "." : e->bankDirectory;
    Report(error, error_size,
           where + ": the sound bank could not be loaded" +
               (e->notice.empty() ? std::string() : " (" + e->notice + ")"));
    ReleaseEngineBlocks(e->engine);
    delete e;
    return nullptr;
  }
  return e;
}

QUAVELOX_ENGINE_API void quavelox_engine_close(quavelox_engine* engine) {
  if (!engine) return;
  ReleaseEngineBlocks(engine->engine);
  delete engine;
}

QUAVELOX_ENGINE_API void quavelox_engine_message(quavelox_engine* engine, uint32_t message) {
  if (!engine) return;
  SettleAtBoundary(*engine);
  SendMidiMessage(engine->engine, message);
}

QUAVELOX_ENGINE_API void quavelox_engine_render(quavelox_engine* engine, int16_t* stereo,
                                                uint32_t frames) {
  if (!engine || !stereo) return;
  quavelox_engine& e = *engine;
  const int16_t* chunk = e.engine.tick.blocks.ring;
  while (frames > 0) {
    if (e.delivered == e.rendered) {
      const uint64_t wanted = e.delivered + frames;
      if (e.chunkOpen) {
        // The chunk goes on: rendered again from its start, further.
        const uint64_t end = ChunkEnd(e, e.chunkStart, wanted);
        RestoreChunkStart(e);
        RenderChunk(e, static_cast<uint32_t>(end - e.chunkStart));
        e.rendered = end;
      } else {
        const uint64_t end = ChunkEnd(e, e.rendered, wanted);
        // The state it starts from is kept only while it may be rendered again.
        if (end > wanted || end < e.rendered + kChunkFrames) SaveChunkStart(e);
        RenderChunk(e, static_cast<uint32_t>(end - e.rendered));
        e.chunkStart = e.rendered;
        e.rendered = end;
      }
      e.chunkOpen = e.rendered < e.chunkStart + kChunkFrames;
      // A chunk that reaches its length with no message cutting it: render ahead again.
      if (!e.chunkOpen) e.renderAhead = true;
    }
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(frames, e.rendered - e.delivered));
    std::memcpy(stereo, chunk + 2 * (e.delivered - e.chunkStart), 2 * take * sizeof(int16_t));
    stereo += 2 * take;
    frames -= take;
    e.delivered += take;
  }
}

QUAVELOX_ENGINE_API void quavelox_engine_set_volume(quavelox_engine* engine, float volume) {
  if (!engine) return;
  SettleAtBoundary(*engine);
  StoreVolume(engine->engine.settings, volume);
}

QUAVELOX_ENGINE_API void quavelox_engine_set_reverb_gain(quavelox_engine* engine, float gain) {
  if (!engine) return;
  SettleAtBoundary(*engine);
  StoreReverbGain(engine->engine.settings, gain);
}

QUAVELOX_ENGINE_API void quavelox_engine_set_reverb_time(quavelox_engine* engine,
                                                         int32_t milliseconds) {
  if (!engine) return;
  SettleAtBoundary(*engine);
  StoreReverbTime(engine->engine.settings, milliseconds);
}

QUAVELOX_ENGINE_API void quavelox_engine_mute_volume(quavelox_engine* engine, int32_t flag) {
  if (!engine) return;
  SettleAtBoundary(*engine);
  StoreVolumeMute(engine->engine.settings, flag);
}

QUAVELOX_ENGINE_API void quavelox_engine_mute_reverb(quavelox_engine* engine, int32_t flag) {
  if (!engine) return;
  SettleAtBoundary(*engine);
  StoreReverbMute(engine->engine.settings, flag);
}

}  // extern "C"
