// What a render can't play as the song asks: the messages the engine ignores (found in the
// merged stream before the render) and the notes it drops (counted as the render plays them),
// reported on stderr one line per kind and in --json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midifile/stream_events.h"

constexpr int kSongChannels = 16;

// Plain data: it crosses a batch worker's pipe inside RenderSummary.
struct SongLosses {
  uint16_t bendRangeChannels = 0;           // RPN 0 set to other than 2 semitones
  uint16_t bankSelectChannels = 0;          // bank select (CC 0 or 32) other than 0
  uint16_t modulationChannels = 0;          // modulation wheel (CC 1) other than 0
  uint16_t parameterChannels = 0;           // other RPNs, NRPNs, data increment and decrement
  uint64_t ignoredControllers[2] = {0, 0};  // a bit per other controller the engine ignores
  bool channelPressure = false;
  bool keyPressure = false;
  uint32_t sysex = 0;            // System Exclusive messages
  uint64_t stolenNotes = 0;      // notes that took a sounding note's voice, all 32 being busy
  uint64_t outOfRangeNotes = 0;  // notes no region of their program (or drum key) plays

  bool Any() const;
};

// What the stream asks of each channel.
struct SongChannels {
  uint16_t sounding = 0;             // a bit per channel with a note-on of non-zero velocity
  uint8_t program[kSongChannels]{};  // the program at each channel's first note
};

// Walks the stream once for the messages the engine ignores.
void SurveyLosses(const uint8_t* stream, uint32_t fill, SongLosses* losses, SongChannels* channels);

// Adds the counts of `more` (a stem's) to `total`.
void AddNoteLosses(const SongLosses& more, SongLosses* total);

// One line per kind of loss, without the "quavelox: SONG: " before it; none for a song that
// loses nothing.
std::vector<std::string> DescribeLosses(const SongLosses& losses);

// The losses as a JSON object.
std::string LossesJson(const SongLosses& losses);

// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

// "Acoustic Grand Piano" for a melodic channel's program; "Drums" for channel 10.
std::string ChannelSoundName(int channel, uint8_t program);
