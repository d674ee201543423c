/*
 * Opens a virtual RtMidi port, stamps each non-empty message with the seconds since Open began and
 * pushes it into the caller's ring on the driver's thread. Errors travel separately: the error
 * callback raises failed_, which Open checks once before it succeeds and TakeError later reads and
 * clears.
 */
#include "live/midi_input.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

namespace {

constexpr char kPortName[] = "midi_in";

}  // namespace

bool AlsaSequencerPresent() {
  return access("/dev/snd/seq", F_OK) == 0;
}

// Constructor and destructor are defined here because the header only declares RtMidiIn, and
// unique_ptr needs the complete type to delete it.
MidiInput::MidiInput() = default;

MidiInput::~MidiInput() = default;

void MidiInput::OnMessage(double /*delta*/, std::vector<unsigned char>* message, void* self) {
  MidiInput& input = *static_cast<MidiInput*>(self);
  if (message->empty()) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - input.start_).count();
  input.ring_->Push(seconds, message->data(), message->size());
}

bool MidiInput::Open(MidiDriver driver, const std::string& client, MidiRing* ring,
                     std::string* error) {
  // Both are set before the callback is installed, since OnMessage reads them; the ring is
  // borrowed and must outlive the port.
  ring_ = ring;
  start_ = std::chrono::steady_clock::now();
  opening_.store(true);
  const bool jack = driver == MidiDriver::kJack;
  try {
    in_ = std::make_unique<RtMidiIn>(jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, client);
    in_->setErrorCallback(
        [](RtMidiError::Type type, const std::string& text, void* self) {
          MidiInput& input = *static_cast<MidiInput*>(self);
          if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
          // While Open runs, errors come from its own calls; later ones from the driver's thread,
          // which only raises the flag.
          if (input.opening_.load() && input.openError_.empty()) input.openError_ = text;
          input.failed_.store(true);
        },
        this);
    in_->setCallback(&MidiInput::OnMessage, this);
    // System Exclusive is wanted (resets); timing clock and active sensing are not.
    in_->ignoreTypes(false, true, true);
    in_->openVirtualPort(kPortName);
  } catch (const RtMidiError& e) {
    *error = e.getMessage();
    in_.reset();
    return false;
  }
  // With an error callback set, RtMidi calls it instead of throwing, so a failed openVirtualPort
  // shows only in this flag.
  if (failed_.load()) {
    *error = openError_.empty() ? "the MIDI port could not be opened" : openError_;
    in_.reset();
    return false;
  }
  opening_.store(false);
  portName_ = client + ":" + kPortName;
  return true;
}

std::string MidiInput::TakeError() {
  if (!failed_.exchange(false)) return "";
  return "the MIDI driver reported an error";
}
