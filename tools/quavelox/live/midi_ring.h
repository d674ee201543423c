// The hand-over of received MIDI messages from the MIDI driver's thread to the tool's: a
// lock-free ring for one producer and one consumer. The driver's thread (JACK's process thread,
// or the ALSA sequencer's reader) may not wait, so Push never blocks or allocates; a message that
// finds the ring full is counted as dropped, and the consumer reports the count.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes of one message kept; a longer System Exclusive message keeps its first bytes and its
// whole length.
constexpr size_t kMidiEventBytes = 120;

struct MidiEvent {
  double seconds = 0;   // when it arrived, from the start of input
  uint32_t length = 0;  // the message's whole length; min(length, kMidiEventBytes) are kept
  uint8_t bytes[kMidiEventBytes] = {};

  size_t kept() const { return length < kMidiEventBytes ? length : kMidiEventBytes; }
};

class MidiRing {
 public:
  static constexpr size_t kCapacity = 2048;  // a power of two

  // Producer: false when the ring is full (the message is dropped and counted).
  bool Push(double seconds, const uint8_t* bytes, size_t length) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == kCapacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    MidiEvent& slot = slots_[head & (kCapacity - 1)];
    slot.seconds = seconds;
    slot.length = static_cast<uint32_t>(length);
    std::memcpy(slot.bytes, bytes, slot.kept());
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer: the oldest message, false when there is none.
  bool Pop(MidiEvent* event) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    *event = slots_[tail & (kCapacity - 1)];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer: messages dropped since the last call.
  uint64_t TakeDropped() { return dropped_.exchange(0, std::memory_order_relaxed); }

 private:
  std::array<MidiEvent, kCapacity> slots_{};
  std::atomic<size_t> head_{0};  // next slot the producer fills
  std::atomic<size_t> tail_{0};  // next slot the consumer reads
  std::atomic<uint64_t> dropped_{0};
};
