// A streaming sample-rate converter for the sound device's audio callback: 16-bit interleaved
// frames from one fixed rate to another (libsoxr), pulling its input as it needs it, so the
// callback asks for exactly the frames the device wants and learns how many input frames that
// took.
//
// Threads: Start and Stop allocate and free, so they run where the callback does not (the device
// thread, while the stream is stopped). Render is for the callback: Start has already run the
// converter through a few calls of its size on silence, so Render allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;

class RateConverter {
 public:
  // Points `*frames` at up to `wanted` input frames that stay readable until the call that
  // asked for them returns; how many, at least 1.
  using Pull = size_t (*)(void* user, const int16_t** frames, size_t wanted);

  RateConverter() = default;
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // What the conversion is for: a sound device's ring, heard some time after it is written,
  // keeps the treble; a live instrument heard as it is rendered keeps the delay short.
  enum class Purpose : uint8_t { kPlayback, kLowDelay };

  // Converts from `inRate` to `outRate`, `framesPerCall` output frames a Render as a rule (more
  // are fine, if rarer). False when the converter can't be made.
  bool Start(uint32_t inRate, uint32_t outRate, unsigned channels, size_t framesPerCall,
             Purpose purpose = Purpose::kPlayback);
  void Stop();
  bool Running() const { return soxr_ != nullptr; }

  // Writes exactly `frames` output frames to `out`, taking input from `pull`.
  void Render(int16_t* out, size_t frames, Pull pull, void* user);

 private:
  static size_t Feed(void* self, const void** data, size_t wanted);

  soxr* soxr_ = nullptr;
  unsigned channels_ = 2;
  Pull pull_ = nullptr;
  void* user_ = nullptr;
  std::vector<int16_t> silence_;
};
