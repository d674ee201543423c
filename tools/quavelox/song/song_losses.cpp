/*
 * Finds what a song asks for that the engine won't do, and words it for people and for JSON. One
 * walk over the merged stream tracks each channel's program and selected parameter, and turns the
 * messages it meets into channel masks, controller bits and flags. The note counts are not found
 * by that walk, which clears them, so they must be added after it. The text and JSON writers read
 * the same result and share the helpers that spell out masks.
 */
#include "song/song_losses.h"

#include <bit>
#include <cstdio>

#include "banks/gm_names.h"

namespace {

// Counted from 0, while the lists shown to the user count channels from 1.
constexpr int kDrumChannelIndex = 9;

enum : uint8_t {
  kBankSelect = 0,
  kModulation = 1,
  kDataEntry = 6,
  kBankSelectFine = 32,
  kDataEntryFine = 38,
  kDataIncrement = 96,
  kDataDecrement = 97,
  kNrpnFine = 98,
  kNrpnCoarse = 99,
  kRpnFine = 100,
  kRpnCoarse = 101,
};

// The controllers the engine plays: volume, pan, expression, sustain, reset all controllers.
bool EnginePlays(uint8_t controller) {
  // A controller missing here, and without a case of its own in SurveyLosses, is reported as
  // ignored, so this list must follow what the engine handles.
  return controller == 7 || controller == 10 || controller == 11 || controller == 64 ||
         controller == 121;
}

// Which parameter a channel's data entry goes to.
struct ParameterSelect {
  // Starting at none means that data entry before any selection is not reported.
  uint8_t coarse = 127, fine = 127;  // 127/127: none
  bool nrpn = false;
};

// Channel numbers from 1, lowest first: 0x0201 gives "1, 10". The result also serves as the inside
// of a JSON array.
std::string ChannelList(uint16_t channels) {
  std::string list;
  for (int c = 0; c < kSongChannels; ++c) {
    if (!(channels & (1u << c))) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(c + 1);
  }
  return list;
}

std::string ChannelsPhrase(uint16_t channels) {
  return (std::popcount(channels) == 1 ? "channel " : "channels ") + ChannelList(channels);
}

std::string ChannelJson(uint16_t channels) {
  std::string json = "[";
  json += ChannelList(channels);
  json += ']';
  return json;
}

// Controller c is bit c % 64 of word c / 64, so 74 is bit 10 of the second word.
std::string ControllerList(const uint64_t (&bits)[2], const char* separator) {
  std::string list;
  for (int c = 0; c < 128; ++c) {
    if (!(bits[c / 64] & (uint64_t{1} << (c % 64)))) continue;
    if (!list.empty()) list += separator;
    list += std::to_string(c);
  }
  return list;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Tests each field of the struct; a new kind of loss has to be added here too.
bool SongLosses::Any() const {
  return bendRangeChannels || bankSelectChannels || modulationChannels || parameterChannels ||
         ignoredControllers[0] || ignoredControllers[1] || channelPressure || keyPressure ||
         sysex || stolenNotes || outOfRangeNotes;
}

void SurveyLosses(const uint8_t* stream, uint32_t fill, SongLosses* l, SongChannels* channels) {
  *l = SongLosses{};
  *channels = SongChannels{};
  ParameterSelect select[kSongChannels];
  uint8_t program[kSongChannels] = {};
  StreamReader reader = StreamReaderOver(stream, fill);
  StreamEvent e;
  while (NextStreamEvent(&reader, &e)) {
    // Only 0xF0 adds to the count. 0xF7, which MIDI files use for continued or escaped data, is
    // skipped, so a message sent in pieces counts once.
    if (e.status == 0xF0 || e.status == 0xF7) {
      l->sysex += e.status == 0xF0;
      continue;
    }
    // What passes is a channel message, so the low four bits below are a valid index into the
    // per-channel arrays.
    if (e.status < 0x80 || e.status >= 0xF0) continue;
    const int ch = e.status & 0x0F;
    const auto bit = static_cast<uint16_t>(1u << ch);
    // A missing data byte reads as 0, which makes a note-on without a velocity count as no note.
    const uint8_t a = e.length > 0 ? e.data[0] : 0, b = e.length > 1 ? e.data[1] : 0;
    switch (e.status & 0xF0) {
      case 0x90:
        // Velocity 0 is a note-off. Only the channel's first real note records the program; later
        // program changes don't alter it.
        if (b != 0 && !(channels->sounding & bit)) {
          channels->sounding |= bit;
          channels->program[ch] = program[ch];
        }
        break;
      case 0xA0:
        l->keyPressure = true;
        break;
      case 0xC0:
        program[ch] = a & 0x7F;
        break;
      case 0xD0:
        l->channelPressure = true;
        break;
      case 0xB0: {
        ParameterSelect& s = select[ch];
        switch (a) {
          case kBankSelect:
          case kBankSelectFine:
            // Zero asks for what plays anyway, so it is no loss. Once set, the bit stays, even if
            // the song returns to 0 later.
            if (b != 0) l->bankSelectChannels |= bit;
            break;
          case kModulation:
            if (b != 0) l->modulationChannels |= bit;
            break;
          // Each message replaces one half of the number and keeps the other, so 101 = 0 followed
          // by 100 = 0 selects RPN 0/0.
          case kRpnCoarse:
          case kRpnFine:
          case kNrpnCoarse:
          case kNrpnFine:
            (a == kRpnCoarse || a == kNrpnCoarse ? s.coarse : s.fine) = b;
            // RPN and NRPN share the two halves; the latest message decides which kind the number
            // is.
            s.nrpn = a == kNrpnCoarse || a == kNrpnFine;
            break;
          case kDataEntry:
          case kDataEntryFine:
          case kDataIncrement:
          case kDataDecrement:
            if (s.coarse == 127 && s.fine == 127) break;  // the null parameter
            // After RPN 0/0, data entry 12 marks the channel, while 2 with a fine value of 0 does
            // not. Increment and decrement mark it whatever the current range, which isn't
            // tracked.
            if (!s.nrpn && s.coarse == 0 && s.fine == 0) {
              // The pitch-bend range: semitones in the coarse entry, cents in the fine one.
              if ((a == kDataEntry && b != 2) || (a == kDataEntryFine && b != 0) ||
                  a == kDataIncrement || a == kDataDecrement) {
                l->bendRangeChannels |= bit;
              }
            } else {
              l->parameterChannels |= bit;
            }
            break;
          default:
            // The bound keeps the word index at 0 or 1.
            if (!EnginePlays(a) && a < 128)
              l->ignoredControllers[a / 64] |= uint64_t{1} << (a % 64);
        }
        break;
      }
      default:
        break;
    }
  }
}

// Adds only the two note counts; the masks, flags and System Exclusive count in `total` stay as
// they were.
void AddNoteLosses(const SongLosses& more, SongLosses* total) {
  total->stolenNotes += more.stolenNotes;
  total->outOfRangeNotes += more.outOfRangeNotes;
}

std::vector<std::string> DescribeLosses(const SongLosses& l) {
  std::vector<std::string> lines;
  if (l.bendRangeChannels) {
    lines.push_back("pitch-bend range set to other than 2 semitones on " +
                    ChannelsPhrase(l.bendRangeChannels) + "; bends play over 2 semitones");
  }
  if (l.bankSelectChannels) {
    lines.push_back("bank select other than 0 on " + ChannelsPhrase(l.bankSelectChannels) +
                    "; bank 0 plays");
  }
  if (l.modulationChannels) {
    lines.push_back("modulation wheel on " + ChannelsPhrase(l.modulationChannels) + " ignored");
  }
  // These kinds share one line. Its parts are joined by semicolons because the lists inside them
  // use commas, as in "ignored: controllers 74, 91; channel pressure".
  if (l.ignoredControllers[0] || l.ignoredControllers[1] || l.parameterChannels ||
      l.channelPressure || l.keyPressure) {
    std::string parts;
    const auto add = [&parts](const std::string& part) {
      if (!parts.empty()) parts += "; ";
      parts += part;
    };
    if (l.ignoredControllers[0] || l.ignoredControllers[1])
      add("controllers " + ControllerList(l.ignoredControllers, ", "));
    if (l.parameterChannels) add("RPN/NRPN on " + ChannelsPhrase(l.parameterChannels));
    if (l.channelPressure) add("channel pressure");
    if (l.keyPressure) add("key pressure");
    lines.push_back("ignored: " + parts);
  }
  if (l.sysex) {
    lines.push_back(Count(l.sysex, "System Exclusive message", "System Exclusive messages") +
                    " ignored");
  }
  if (l.stolenNotes) {
    lines.push_back(Count(l.stolenNotes, "note", "notes") + " lost to voice stealing (32 voices)");
  }
  if (l.outOfRangeNotes) {
    lines.push_back(Count(l.outOfRangeNotes, "note", "notes") +
                    " outside their program's key range, not played");
  }
  return lines;
}

// Writes each key even when nothing was lost, with empty arrays, false or 0. The buffer holds the
// counts at their widest, about 104 characters.
std::string LossesJson(const SongLosses& l) {
  char counts[160];
  std::snprintf(counts, sizeof counts,
                "\"sysex_ignored\":%u,\"notes_stolen\":%llu,\"notes_out_of_range\":%llu", l.sysex,
                static_cast<unsigned long long>(l.stolenNotes),
                static_cast<unsigned long long>(l.outOfRangeNotes));
  return "{\"pitch_bend_range_channels\":" + ChannelJson(l.bendRangeChannels) +
         ",\"bank_select_channels\":" + ChannelJson(l.bankSelectChannels) +
         ",\"modulation_channels\":" + ChannelJson(l.modulationChannels) +
         ",\"ignored_controllers\":[" + ControllerList(l.ignoredControllers, ",") +
         "],\"rpn_nrpn_channels\":" + ChannelJson(l.parameterChannels) +
         ",\"channel_pressure\":" + (l.channelPressure ? "true" : "false") +
         ",\"key_pressure\":" + (l.keyPressure ? "true" : "false") + "," + counts + "}";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up compare as large values and not as negative ones.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A whole UTF-8 sequence in its shortest form, or one replacement character per byte.
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool valid = length > 0 && c < 0xF5 && i + length <= n;
      // The length test above has already shown that these bytes lie inside the text.
      for (size_t k = 1; valid && k < length; ++k)
        valid = (p[i + k] & 0xC0) == 0x80;
      // After 0xE0 a low second byte would be an overlong form; after 0xED a high one would encode
      // a surrogate.
      if (valid && length == 3) {
        valid = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
      }
      // The same for four bytes: 0xF0 excludes overlong forms, 0xF4 anything above U+10FFFF.
      if (valid && length == 4) {
        valid = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
      }
      if (valid) {
        out.append(text, i, length);
        i += length;
      } else {
        // Moves on by one byte only, so a valid character after a broken start survives: 0xC3 0x41
        // becomes U+FFFD and "A".
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  return out + "\"";
}

// `channel` counts from 0, and the drum channel's program has no effect on the name.
std::string ChannelSoundName(int channel, uint8_t program) {
  if (channel == kDrumChannelIndex) return "Drums";
  return GeneralMidiProgramName(program);
}
