// The live engine, rendered where the sound system asks for sound: each audio callback hands it
// the period's MIDI messages with their frame offsets and takes the period's frames. An engine of
// the tool's own (host/render_session.h) renders at 22,050 Hz; a message takes effect at the
// engine's first block boundary (32 frames) at or after its offset, as it would in `render`. At
// another output rate a fixed-rate converter (platform/posix/rate_converter.h) pulls the engine's
// frames as it needs them, and the offsets are scaled to the engine's rate from the first frame
// the period renders.
//
// Threads: Open and Prepare allocate, before the callback runs. Everything else is for the audio
// callback, which must not wait: it allocates nothing, takes no lock and makes no system call.
// The note tracker (note_tracker.h) runs there too, and every message taken goes on to `dump`
// (when given), a lock-free ring the tool's thread empties for --dump.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/render_session.h"
#include "live/midi_ring.h"
#include "live/note_tracker.h"
#include "platform/posix/rate_converter.h"

class LiveRenderer {
 public:
  LiveRenderer();
  ~LiveRenderer();
  LiveRenderer(const LiveRenderer&) = delete;
  LiveRenderer& operator=(const LiveRenderer&) = delete;

  // A fresh engine on the bank in `bankDirectory` ("" for the default search). False with a line
  // in `*error`.
  bool Open(const std::string& bankDirectory, std::string* error);
  // The engine, for its mixer settings before the callback starts.
  RenderSession& session() { return session_; }

  // Output at `rate` in periods of `frames` (the most one Render call writes at a time; longer
  // calls are split). False when the converter can't be made.
  bool Prepare(uint32_t rate, uint32_t frames);
  uint32_t rate() const { return rate_; }

  // --- The audio callback.

  // Starts a period: the offsets of the messages taken next count from its first frame.
  void Begin();
  // One received message (MidiEvent as the parser makes them) at output frame `offset` of the
  // period the next Render writes; offsets in order. A copy goes to the dump ring.
  void Take(const MidiEvent& event, uint32_t offset);
  // The period's `frames` frames: stereo planes of floats (JACK) ...
  void Render(float* left, float* right, uint32_t frames);
  // ... or interleaved 16-bit frames (RtAudio).
  void Render(int16_t* stereo, uint32_t frames);

  // Where --dump's copies go; nullptr for none. Before the callback starts.
  void DumpTo(MidiRing* ring) { dump_ = ring; }

  // --- Any thread.

  // Asks the callback to release every key and pedal at its next period (the tracker's
  // ReleaseAll); Released() tells when it has.
  void RequestRelease() { releaseWanted_.store(true, std::memory_order_release); }
  bool Released() const { return released_.load(std::memory_order_acquire); }
  // Voices sounding at the end of the last period.
  int ActiveVoices() const { return activeVoices_.load(std::memory_order_relaxed); }
  // Messages the period could not hold in order; they took effect at the period's first frames.
  uint64_t TakeCrowded() { return crowded_.exchange(0, std::memory_order_relaxed); }

 private:
  struct Pending {
    uint64_t frame;  // the engine frame it is due at
    uint32_t word;
  };
  static constexpr size_t kPendingWords = 8192;  // a reset with every key held: about 2,100
  static constexpr uint32_t kChunkFrames = 1024;

  static void Send(uint32_t word, void* self);
  static size_t Pull(void* self, const int16_t** frames, size_t wanted);
  // Renders `frames` engine frames into `out`, the messages that fall due among them applied.
  void RenderEngine(int16_t* out, uint32_t frames);
  void Queue(uint64_t frame, uint32_t word);
  void End();
  // Interleaved output of the period into chunk_, a piece of at most chunkCapacity_ frames.
  void RenderPiece(uint32_t frames);
  // Whether the period may be silence without asking the engine or the converter: nothing
  // sounds, nothing waits, and both have had silence for longer than they remember.
  bool Quiet(uint32_t frames) const;

  RenderSession session_;
  NoteTracker tracker_;
  RateConverter converter_;
  bool converting_ = false;
  uint32_t rate_ = kEngineRate;
  uint32_t chunkCapacity_ = kChunkFrames;
  std::unique_ptr<int16_t[]> chunk_;   // one piece of output, interleaved
  std::unique_ptr<int16_t[]> pulled_;  // the converter's input, one pull
  std::unique_ptr<Pending[]> pending_;
  size_t pendingCount_ = 0;
  size_t pendingNext_ = 0;
  uint64_t periodStart_ = 0;   // the engine frame the period's offsets count from
  uint64_t lastDue_ = 0;       // the latest frame a message was queued for: they stay in order
  uint64_t silentFrames_ = 0;  // engine frames of digital silence in a row, the latest rendered
  uint32_t takeOffset_ = 0;    // the offset of the message being taken
  MidiRing* dump_ = nullptr;
  std::atomic<bool> releaseWanted_{false};
  std::atomic<bool> released_{false};
  std::atomic<int> activeVoices_{0};
  std::atomic<uint64_t> crowded_{0};

  static constexpr uint32_t kEngineRate = 22050;
};
