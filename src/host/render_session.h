// An engine of the host's own, over the embedding API (include/quavelox_engine.h): the tool's
// render and the import quality check render songs and notes into their own buffers through
// it, with no device, no timer and no lap of latency. The exported engine's offline session is
// host/offline_engine.h.
//
//   RenderSession session;
//   if (!session.Open(dir, &error)) ...
//   repeat: session.Message(...); session.Render(frames, samples);
//
// One thread at a time; sessions on different threads are independent.
#pragma once

#include <cstdint>
#include <string>

#include "quavelox_engine.h"

class RenderSession {
 public:
  RenderSession() = default;
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // A fresh engine on the bank in `bankDirectory` ("" for the default search). False with a
  // one-line reason in `*error`; nothing is printed.
  bool Open(const std::string& bankDirectory, std::string* error);

  void Message(uint32_t message) { quavelox_engine_message(engine_, message); }
  // The next `frames` frames into `stereo` (2 x frames samples).
  void Render(uint32_t frames, int16_t* stereo);

  void SetVolume(float volume) { quavelox_engine_set_volume(engine_, volume); }
  void SetReverbGain(float gain) { quavelox_engine_set_reverb_gain(engine_, gain); }
  void SetReverbTime(int32_t ms) { quavelox_engine_set_reverb_time(engine_, ms); }
  void MuteVolume(int32_t flag) { quavelox_engine_mute_volume(engine_, flag); }
  void MuteReverb(int32_t flag) { quavelox_engine_mute_reverb(engine_, flag); }

  // Voices sounding after the last frame rendered, when that ended a block of whole ticks as
  // the tool's blocks do.
  int ActiveVoices() const;
  // Whether a note-on of `key` on `channel` (0-15) would find a sound to play.
  bool NoteHasRegion(uint8_t channel, uint8_t key) const;
  uint64_t framesRendered() const { return framesRendered_; }

 private:
  quavelox_engine* engine_ = nullptr;
  uint64_t framesRendered_ = 0;
};
