/*
 * Opens one MIDI input port on JACK or the ALSA sequencer and turns what arrives into stamped
 * messages in the caller's ring. Open sets the shared state, then starts the chosen driver, whose
 * thread calls JackProcess or OnAlsaMessage. Both end in Parse, which feeds the ring and adds what
 * was dropped to atomic counters that other threads collect. Errors of the ALSA driver come back
 * through an atomic flag that TakeError clears.
 */
#include "live/midi_input.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include "live/midi_parser.h"

namespace {

constexpr char kPortName[] = "midi_in";

}  // namespace

// Tests existence alone, not permission: opening the port may still fail when this is true.
bool AlsaSequencerPresent() {
  return access("/dev/snd/seq", F_OK) == 0;
}

// Defined here, with the destructor, because the header only declares RtMidiIn and unique_ptr
// needs the whole type to delete it.
MidiInput::MidiInput() = default;

MidiInput::~MidiInput() {
  // Closing deactivates the client first: no process callback runs after it.
  if (jack_) jack_client_close(jack_);
}

// Counts from Open on the steady clock, so a change of the system's time can't make stamps jump or
// run backwards.
double MidiInput::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void MidiInput::Parse(double seconds, const uint8_t* bytes, size_t length) {
  const MidiEventDrops drops = ParseMidiEvent(bytes, length, seconds, ring_);
  if (drops.unendedSysex) unendedSysex_.fetch_add(drops.unendedSysex, std::memory_order_relaxed);
  if (drops.incomplete) incomplete_.fetch_add(drops.incomplete, std::memory_order_relaxed);
}

int MidiInput::JackProcess(uint32_t frames, void* self) {
  MidiInput& input = *static_cast<MidiInput*>(self);
  void* buffer = jack_port_get_buffer(input.port_, frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  if (count == 0) return 0;
  // One stamp serves the whole period: three events in one callback get equal times, and only
  // their order in the ring tells them apart.
  const double seconds = input.Seconds();
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) == 0) input.Parse(seconds, event.buffer, event.size);
  }
  return 0;
}

void MidiInput::OnAlsaMessage(double /*delta*/, std::vector<unsigned char>* message, void* self) {
  MidiInput& input = *static_cast<MidiInput*>(self);
  // After a System Exclusive event without its F7, RtMidi joins the next event to it (it gathers
  // the sequencer's 256-byte pieces of a long one that way); the parser takes such a message
  // apart again.
  input.Parse(input.Seconds(), message->data(), message->size());
}

bool MidiInput::Open(MidiDriver driver, const std::string& client, MidiRing* ring,
                     std::string* error) {
  // The ring and the start time must be set before the driver opens, since its thread may call
  // Parse before Open returns.
  driver_ = driver;
  ring_ = ring;
  start_ = std::chrono::steady_clock::now();
  if (!(driver == MidiDriver::kJack ? OpenJack(client, error) : OpenAlsa(client, error)))
    return false;
  // OpenAlsa leaves the name empty, so it is composed here; JACK's is the one the server reports.
  if (portName_.empty()) portName_ = client + ":" + kPortName;
  return true;
}

bool MidiInput::OpenJack(const std::string& client, std::string* error) {
  jack_status_t status{};
  jack_ =
      jack_client_open(client.c_str(), JackOptions(JackNoStartServer | JackUseExactName), &status);
  if (!jack_) {
    *error = (status & JackNameNotUnique)
                 ? "a JACK client named " + client + " is already running: choose another --client"
                 : "the JACK server refused a client named " + client;
    return false;
  }
  // The callback reads port_, so it is stored before jack_activate lets the callback run.
  port_ = jack_port_register(jack_, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!port_ || jack_set_process_callback(jack_, &MidiInput::JackProcess, this) != 0 ||
      jack_activate(jack_) != 0) {
    *error = "the JACK server refused the port " + client + ":" + kPortName;
    jack_client_close(jack_);
    // Null keeps the destructor from closing the client a second time.
    jack_ = nullptr;
    return false;
  }
  portName_ = jack_port_name(port_);
  return true;
}

bool MidiInput::OpenAlsa(const std::string& client, std::string* error) {
  opening_.store(true);
  try {
    // No error callback exists yet, so a failure here throws; after the next call RtMidi reports
    // to the callback instead, hence the check of failed_ below.
    alsa_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, client);
    alsa_->setErrorCallback(
        [](RtMidiError::Type type, const std::string& text, void* self) {
          MidiInput& input = *static_cast<MidiInput*>(self);
          if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
          // While Open runs, errors come from its own calls; later ones from the driver's thread,
          // which only raises the flag.
          if (input.opening_.load() && input.openError_.empty()) input.openError_ = text;
          input.failed_.store(true);
        },
        this);
    alsa_->setCallback(&MidiInput::OnAlsaMessage, this);
    // System Exclusive is wanted (resets); timing clock and active sensing are not.
    alsa_->ignoreTypes(false, true, true);
    alsa_->openVirtualPort(kPortName);
  } catch (const RtMidiError& e) {
    *error = e.getMessage();
    alsa_.reset();
    return false;
  }
  if (failed_.load()) {
    *error = openError_.empty() ? "the MIDI port could not be opened" : openError_;
    alsa_.reset();
    return false;
  }
  opening_.store(false);
  return true;
}

const char* MidiInput::EventName() const {
  return driver_ == MidiDriver::kJack ? "JACK MIDI event" : "ALSA sequencer event";
}

// Taking the flag clears it, so several errors between two calls give one line.
std::string MidiInput::TakeError() {
  if (!failed_.exchange(false)) return "";
  return "the MIDI driver reported an error";
}
