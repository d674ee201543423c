#include "live/note_tracker.h"

namespace {

constexpr uint8_t kSustain = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kAllNotesOff = 123;
constexpr uint8_t kPolyOn = 127;  // 123-127 all end every note (mode changes included)
constexpr uint8_t kExpression = 11;

}  // namespace

void NoteTracker::Emit(uint8_t status, uint8_t data1, uint8_t data2) {
  send_(status | uint32_t{data1} << 8 | uint32_t{data2} << 16, user_);
}

void NoteTracker::ReleaseKeys(uint8_t channel) {
  for (uint8_t key = 0; key < 128; ++key) {
    if (held_[channel][key]) Emit(0x80 | channel, key, 0);
  }
  held_[channel].reset();
}

void NoteTracker::Channel(uint8_t status, uint8_t data1, uint8_t data2) {
  const uint8_t channel = status & 0x0F;
  const uint8_t type = status & 0xF0;
  Emit(status, data1, data2);
  if (data1 > 127 || data2 > 127) return;  // the engine ignored it too
  if (type == 0x90 && data2 > 0) {
    held_[channel][data1] = true;
  } else if (type == 0x80 || type == 0x90) {
    held_[channel][data1] = false;
  } else if (type == 0xB0) {
    if (data1 == kSustain) {
      pedal_[channel] = data2 != 0;
    } else if (data1 == kResetControllers) {
      pedal_[channel] = false;  // the engine lets the pedal up on this
    } else if (data1 >= kAllNotesOff && data1 <= kPolyOn) {
      // As MIDI has it, notes the pedal holds go on sounding until it is let up.
      ReleaseKeys(channel);
    } else if (data1 == kAllSoundOff) {
      ReleaseKeys(channel);
      // Every sound ends, the pedal's too; the pedal itself stays where the player has it.
      if (pedal_[channel]) {
        Emit(0xB0 | channel, kSustain, 0);
        Emit(0xB0 | channel, kSustain, 127);
      }
    }
  }
}

void NoteTracker::Reset() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    ReleaseKeys(channel);
    const uint8_t control = 0xB0 | channel;
    Emit(control, kSustain, 0);
    Emit(control, kResetControllers, 0);  // volume 127, pan centre, pedal up
    Emit(control, kExpression, 127);
    Emit(0xC0 | channel, 0, 0);
    Emit(0xE0 | channel, 0, 64);
    pedal_[channel] = false;
  }
}

void NoteTracker::ReleaseAll() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    ReleaseKeys(channel);
    if (pedal_[channel]) Emit(0xB0 | channel, kSustain, 0);
    pedal_[channel] = false;
  }
}

int NoteTracker::HeldKeys() const {
  int count = 0;
  for (const auto& keys : held_)
    count += static_cast<int>(keys.count());
  return count;
}
