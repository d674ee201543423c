#include "live/live_renderer.h"

#include <algorithm>
#include <cstring>

#include "live/midi_names.h"

namespace {

// The converter's input, one pull: an engine block, so that a message due inside a pull waits
// at most that long.
constexpr size_t kPullFrames = 32;
// Engine frames of silence after which neither the engine's echo (1,000 frames of history) nor
// the converter's filter (a few hundred) holds anything but zeros: silence they would render
// and convert is written without them. At the engine's own rate only periods of whole blocks are
// skipped, so that its block grid stays on the output's frames.
constexpr uint64_t kForgetFrames = 4096;

}  // namespace

LiveRenderer::LiveRenderer()
    : tracker_(&LiveRenderer::Send, this),
      chunk_(new int16_t[2 * kChunkFrames]),
      pulled_(new int16_t[2 * kPullFrames]),
      pending_(new Pending[kPendingWords]) {}

LiveRenderer::~LiveRenderer() = default;

bool LiveRenderer::Open(const std::string& bankDirectory, std::string* error) {
  return session_.Open(bankDirectory, error);
}

bool LiveRenderer::Prepare(uint32_t rate, uint32_t frames) {
  rate_ = rate;
  converting_ = rate != kEngineRate;
  chunkCapacity_ = std::clamp<uint32_t>(frames, 1, kChunkFrames);
  if (!converting_) {
    converter_.Stop();
    return true;
  }
  return converter_.Start(kEngineRate, rate, 2, chunkCapacity_, RateConverter::Purpose::kLowDelay);
}

void LiveRenderer::Send(uint32_t word, void* self) {
  LiveRenderer& r = *static_cast<LiveRenderer*>(self);
  const uint64_t due = r.periodStart_ + uint64_t{r.takeOffset_} * kEngineRate / r.rate_;
  r.Queue(std::max(due, r.lastDue_), word);
}

void LiveRenderer::Queue(uint64_t frame, uint32_t word) {
  if (pendingCount_ == kPendingWords) {
    // No room to keep them apart: what waits takes effect now, in order.
    for (; pendingNext_ < pendingCount_; ++pendingNext_)
      session_.Message(pending_[pendingNext_].word);
    pendingNext_ = pendingCount_ = 0;
    session_.Message(word);
    crowded_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  pending_[pendingCount_++] = {frame, word};
  lastDue_ = frame;
}

void LiveRenderer::Begin() {
  // What a period left waiting (due past the frames its converter pulled) moves to the front.
  if (pendingNext_ > 0) {
    std::memmove(pending_.get(), pending_.get() + pendingNext_,
                 (pendingCount_ - pendingNext_) * sizeof(Pending));
    pendingCount_ -= pendingNext_;
    pendingNext_ = 0;
  }
  periodStart_ = session_.framesRendered();
  takeOffset_ = 0;
  if (releaseWanted_.load(std::memory_order_acquire) &&
      !released_.load(std::memory_order_relaxed)) {
    tracker_.ReleaseAll();
    released_.store(true, std::memory_order_release);
  }
}

void LiveRenderer::Take(const MidiEvent& e, uint32_t offset) {
  if (dump_) dump_->Push(e.seconds, e.bytes, e.length);
  takeOffset_ = offset;
  const uint8_t status = e.bytes[0];
  if (status >= 0x80 && status < 0xF0) {
    const size_t need = (status & 0xE0) == 0xC0 ? 2 : 3;  // program and channel pressure: one
    if (e.length < need) return;
    tracker_.Channel(status, e.bytes[1], need == 3 ? e.bytes[2] : 0);
  } else if (status == 0xF0) {
    if (e.length <= kMidiEventBytes && ResetOf(e.bytes, e.length) != MidiReset::kNone)
      tracker_.Reset();
  } else if (status == 0xFF) {
    tracker_.Reset();
  }
  // Other system common and real-time messages mean nothing to the engine.
}

void LiveRenderer::RenderEngine(int16_t* out, uint32_t frames) {
  while (frames > 0) {
    const uint64_t now = session_.framesRendered();
    while (pendingNext_ < pendingCount_ && pending_[pendingNext_].frame <= now)
      session_.Message(pending_[pendingNext_++].word);
    uint64_t run = frames;
    if (pendingNext_ < pendingCount_) run = std::min(run, pending_[pendingNext_].frame - now);
    session_.Render(static_cast<uint32_t>(run), out);
    // The silence at the end of what was rendered.
    uint64_t silent = 0;
    while (silent < run && out[2 * (run - 1 - silent)] == 0 && out[2 * (run - 1 - silent) + 1] == 0)
      ++silent;
    silentFrames_ = silent == run ? silentFrames_ + run : silent;
    out += 2 * run;
    frames -= static_cast<uint32_t>(run);
  }
}

size_t LiveRenderer::Pull(void* self, const int16_t** frames, size_t wanted) {
  LiveRenderer& r = *static_cast<LiveRenderer*>(self);
  const auto run = static_cast<uint32_t>(std::clamp<size_t>(wanted, 1, kPullFrames));
  r.RenderEngine(r.pulled_.get(), run);
  *frames = r.pulled_.get();
  return run;
}

void LiveRenderer::RenderPiece(uint32_t frames) {
  if (converting_) {
    converter_.Render(chunk_.get(), frames, &LiveRenderer::Pull, this);
  } else {
    RenderEngine(chunk_.get(), frames);
  }
}

bool LiveRenderer::Quiet(uint32_t frames) const {
  return pendingNext_ == pendingCount_ && silentFrames_ >= kForgetFrames &&
         activeVoices_.load(std::memory_order_relaxed) == 0 && (converting_ || frames % 32 == 0);
}

void LiveRenderer::End() {
  activeVoices_.store(session_.ActiveVoices(), std::memory_order_relaxed);
}

void LiveRenderer::Render(float* left, float* right, uint32_t frames) {
  if (Quiet(frames)) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return;
  }
  while (frames > 0) {
    const uint32_t piece = std::min(frames, chunkCapacity_);
    RenderPiece(piece);
    const int16_t* s = chunk_.get();
    for (uint32_t i = 0; i < piece; ++i) {
      left[i] = static_cast<float>(s[2 * i]) * (1.0f / 32768.0f);
      right[i] = static_cast<float>(s[2 * i + 1]) * (1.0f / 32768.0f);
    }
    left += piece;
    right += piece;
    frames -= piece;
  }
  End();
}

void LiveRenderer::Render(int16_t* stereo, uint32_t frames) {
  if (Quiet(frames)) {
    std::fill(stereo, stereo + 2 * frames, int16_t{0});
    return;
  }
  while (frames > 0) {
    const uint32_t piece = std::min(frames, chunkCapacity_);
    RenderPiece(piece);
    std::memcpy(stereo, chunk_.get(), 2 * piece * sizeof(int16_t));
    stereo += 2 * piece;
    frames -= piece;
  }
  End();
}
