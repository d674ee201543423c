// `quavelox live`: opens the MIDI input port, loads the bank, starts the engine on the chosen sound
// system and then, on this thread, passes every message the port receives to MidiMessage while the
// engine's timer renders; --dump and the warnings go out through threads of their own. Ctrl-C or
// SIGTERM releases what sounds, lets it die away for at most a second, stops the engine and exits
// 0; a JACK server that goes away ends the command with 1.
#include "live/live_command.h"
#include "engine/exported_engine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/interrupt.h"
#include "engine/engine_state.h"
#include "live/jack_control.h"
#include "live/line_writer.h"
#include "live/midi_input.h"
#include "live/midi_names.h"
#include "live/midi_ring.h"
#include "live/note_tracker.h"
#include "mix/mixer_settings.h"
#include "platform/notices.h"
#include "platform/system_device.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "song/engine_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the ring is emptied: far below the output's 200 ms lap.
constexpr auto kPollInterval = std::chrono::milliseconds(1);
// After the last release at exit: how long voices may take to die away, and one lap of the ring
// for the device to play what was rendered.
constexpr auto kReleaseLimit = std::chrono::milliseconds(1000);
constexpr auto kLapTime = std::chrono::milliseconds(250);
// --dump lines waiting for a reader that lags, beyond what its pipe holds; then they are dropped.
constexpr size_t kDumpLines = 512;
// Warning lines waiting for stderr; the loop adds none while any wait.
constexpr size_t kWarningLines = 16;
// The least time between two reports of dropped messages.
constexpr auto kReportInterval = std::chrono::seconds(1);
// At exit: how long the lines still waiting may take to be written.
constexpr auto kDrainLimit = std::chrono::milliseconds(200);
// Room in a JACK client name (at most 63 bytes) for the control client's suffix.
constexpr size_t kMaxClientName = 48;
constexpr char kControlSuffix[] = "-control";

struct LiveOptions {
  std::string bankDirectory;
  std::string midiDriver;
  std::string audioDriver;
  std::string client = "quavelox";
  std::vector<std::string> connect;
  bool dump = false;
  MixerOptions mixer;
};

[[noreturn]] void Fail(const std::string& message) {
  throw CommandFailed(kExitFailure, "live: " + message);
}

std::string NoOutputMessage(SoundApi api) {
  switch (api) {
    case SoundApi::kPulse:
      return "no sound output: no PulseAudio server could be reached";
    case SoundApi::kAlsa:
      return "no sound output: no ALSA output device could be opened";
    case SoundApi::kJack: {
      const std::string why = SoundDeviceFailure();
      return "no sound output on JACK: " + (why.empty() ? "the stream did not open" : why);
    }
    default:
      return "no sound output: no PulseAudio server, ALSA device or JACK server could be opened";
  }
}

// "1 thing", "2 things".
std::string Count(uint64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

void SendToEngine(uint32_t word, void*) {
  MidiMessage(word);
}

void Handle(const MidiEvent& e, NoteTracker* tracker) {
  const uint8_t status = e.bytes[0];
  if (status >= 0x80 && status < 0xF0) {
    const size_t need = (status & 0xE0) == 0xC0 ? 2 : 3;  // program and channel pressure: one
    if (e.length < need) return;
    tracker->Channel(status, e.bytes[1], need == 3 ? e.bytes[2] : 0);
  } else if (status == 0xF0) {
    if (e.length <= kMidiEventBytes && ResetOf(e.bytes, e.length) != MidiReset::kNone)
      tracker->Reset();
  } else if (status == 0xFF) {
    tracker->Reset();
  }
  // Other system common and real-time messages mean nothing to the engine.
}

// What the loop writes once it runs: --dump on stdout and the warnings on stderr, each by a
// thread of its own, so that a reader that lags never holds up the MIDI.
class LiveOutput {
 public:
  explicit LiveOutput(bool dumping)
      : dump_(dumping ? std::make_unique<LineWriter>(STDOUT_FILENO, kDumpLines) : nullptr),
        warnings_(STDERR_FILENO, kWarningLines) {}

  // A --dump line for `e`, when dumping.
  void Dump(const MidiEvent& e) {
    if (dump_) dump_->Write(DumpLine(e.seconds, e.bytes, e.kept(), e.length));
  }

  // A line on stderr.
  void Say(const std::string& line) { warnings_.Write("quavelox: live: " + line); }

  // One line for each kind of loss since the last report, once the lines before are written:
  // while stderr is not read the counts add up and nothing is lost. A steady loss makes a report
  // a second, not one a pass; `last` reports what is left whatever the time.
  void Report(MidiRing* ring, MidiInput* input, bool last = false) {
    const Clock::time_point now = Clock::now();
    if (!warnings_.Idle() || (!last && now < nextReport_)) return;
    auto warn = [&](uint64_t n, const char* what, const std::string& why) {
      if (!n) return;
      Say(Count(n, what) + " dropped: " + why);
      nextReport_ = now + kReportInterval;
    };
    warn(ring->TakeDropped(), "MIDI message", "they came faster than the engine took them");
    const std::string event = input->EventName();
    warn(input->TakeUnendedSysex(), "System Exclusive message",
         "cut short (no F7) by a status byte or by the end of the " + event);
    warn(input->TakeIncomplete(), "incomplete MIDI message",
         "data bytes without a status byte, or a message cut short by the end of the " + event);
    if (dump_)
      warn(dump_->TakeDropped(), "--dump line", "standard output was not read fast enough");
    const std::string driverError = input->TakeError();
    if (!driverError.empty()) {
      Say(driverError);
      nextReport_ = now + kReportInterval;
    }
  }

  // At exit: what is still waiting gets kDrainLimit in all.
  void Finish() {
    const Clock::time_point limit = Clock::now() + kDrainLimit;
    auto left = [&] {
      return std::max(std::chrono::milliseconds(0),
                      std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()));
    };
    if (dump_) dump_->Finish(left());
    warnings_.Finish(left());
  }

 private:
  std::unique_ptr<LineWriter> dump_;
  LineWriter warnings_;
  Clock::time_point nextReport_;
};

// Runs `step` with the engine's message boxes held back, so that a failure makes one line: what
// the tool says, then in brackets what the engine said. Boxes of a step that succeeded are shown
// as they would have been.
template <typename Step>
bool WithEngineNotices(Step step, std::string* said) {
  ClearRecordedNotices();
  RecordNotices(true);
  const bool ok = step();
  RecordNotices(false);
  said->clear();
  for (const RecordedMessageBox& box : RecordedMessageBoxes()) {
    if (ok) {
      ShowMessageBox(box.text.c_str(), box.caption.c_str());
    } else {
      *said += (said->empty() ? " (" : "; ") + box.caption + ": " + box.text;
    }
  }
  if (!said->empty()) *said += ")";
  ClearRecordedNotices();
  return ok;
}

void ApplyMixer(const LiveOptions& o, CLI::App* sub) {
  // For this run only: the settings file is not written.
  if (sub->count("--volume")) StoreVolume(ExportedSettings(), o.mixer.volume);
  if (sub->count("--reverb-gain")) StoreReverbGain(ExportedSettings(), o.mixer.reverbGain);
  if (sub->count("--reverb-ms")) StoreReverbTime(ExportedSettings(), o.mixer.reverbMs);
}

// Lets released voices die away and the device play them before the engine stops.
void LetReleasesSound() {
  const Clock::time_point limit = Clock::now() + kReleaseLimit;
  while (ActiveVoiceCount(ExportedEngine()) > 0 && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(kLapTime);
}

void RunLive(const LiveOptions& o, CLI::App* sub) {
  if (o.client.empty() || o.client.size() > kMaxClientName ||
      o.client.find(':') != std::string::npos) {
    throw CommandFailed(kExitUsage,
                        "live: --client takes a name of 1 to 48 characters without ':'");
  }
  MidiDriver midi = AlsaSequencerPresent() ? MidiDriver::kAlsa : MidiDriver::kJack;
  if (o.midiDriver == "alsa") midi = MidiDriver::kAlsa;
  if (o.midiDriver == "jack") midi = MidiDriver::kJack;
  const SoundApi audio = SoundApiNamed(o.audioDriver);
  if (midi == MidiDriver::kAlsa && !AlsaSequencerPresent()) {
    Fail(
        "the ALSA sequencer is not available (no /dev/snd/seq: the kernel's snd-seq module is "
        "not loaded); --midi-driver jack takes MIDI from a JACK server");
  }

  // The MIDI input's JACK client is the first this process opens, with no other client of its
  // own open. libjack shares one table of the clients' semaphores among a process's clients and
  // drops a removal it is told of while the process's only client is still opening; the next
  // client of the process given the departed client's number then waits on its semaphore and is
  // never run. The first client's own entry is always fresh, and once one client is open the
  // others' openings are safe. So the server and the name are asked by a client closed again
  // before the input opens (libjack's table goes with it), and the control client comes after;
  // the sound device checks that its stream runs and opens it again if not.
  const bool onJack = midi == MidiDriver::kJack || audio == SoundApi::kJack;
  std::string error;
  if (onJack) {
    SilenceJackMessages();
    JackControl probe;
    if (!probe.Open(o.client + kControlSuffix, &error)) {
      // Chosen for want of an ALSA sequencer: say that both are missing.
      if (o.midiDriver.empty() && midi == MidiDriver::kJack)
        error = "no MIDI input: no ALSA sequencer (/dev/snd/seq), and " + error;
      Fail(error);
    }
    if (midi == MidiDriver::kJack && probe.HasClient(o.client)) {
      Fail("a JACK client named " + o.client + " is already running: choose another --client");
    }
  }

  // Declared before the input, so that the input closes first, with the control client still
  // open: the other way round, libjack crashed at about one exit in a hundred while other
  // clients came and went.
  std::unique_ptr<JackControl> jack;
  auto ring = std::make_unique<MidiRing>();
  MidiInput input;
  if (!input.Open(midi, o.client, ring.get(), &error)) Fail("MIDI input: " + error);
  if (onJack) {
    jack = std::make_unique<JackControl>();
    if (!jack->Open(o.client + kControlSuffix, &error)) Fail(error);
  }
  for (const std::string& source : o.connect) {
    if (midi != MidiDriver::kJack) {
      Fail("--connect takes JACK MIDI sources; connect ALSA sequencer sources with aconnect");
    }
    if (!jack->ConnectMidiSource(source, input.PortName(), &error)) Fail(error);
  }

  LiveEngine engine;
  std::string said;
  if (!WithEngineNotices([&] { return engine.LoadBank(o.bankDirectory, &error); }, &said))
    Fail(error + said);
  ApplyMixer(o, sub);
  SelectSoundApi(audio);
  if (!WithEngineNotices([&] { return engine.Start(); }, &said))
    Fail(NoOutputMessage(audio) + said);
  std::printf("MIDI in: %s (%s)\n", input.PortName().c_str(),
              midi == MidiDriver::kJack ? "JACK MIDI" : "ALSA sequencer");
  std::fflush(stdout);
  // From here on, nothing goes through stdout's buffer, whose flush at exit could block.
  LiveOutput output(o.dump);

  NoteTracker tracker(SendToEngine, nullptr);
  bool serverGone = false;
  {
    const InterruptScope interrupt;
    MidiEvent event;
    while (!Interrupted()) {
      if (jack && jack->ServerGone()) {
        serverGone = true;
        break;
      }
      while (ring->Pop(&event)) {
        output.Dump(event);
        Handle(event, &tracker);
      }
      output.Report(ring.get(), &input);
      std::this_thread::sleep_for(kPollInterval);
    }
    if (serverGone) {
      // End here, touching neither the engine nor the sound libraries: RtAudio closes the dead
      // server's stream on a thread of its own, and stopping the stream (or running libjack's
      // exit code) while that thread runs crashes in libjack. There is nothing left to release.
      output.Say("the JACK server has gone away");
      output.Finish();
      std::_Exit(kExitFailure);
    }
    tracker.ReleaseAll();
    LetReleasesSound();
    engine.Stop();
    output.Report(ring.get(), &input, true);
    output.Finish();
  }
}

}  // namespace

void AddLiveCommand(CLI::App& app) {
  auto o = std::make_shared<LiveOptions>();
  CLI::App* sub = app.add_subcommand("live", kLiveDescription);
  sub->add_option("--bank", o->bankDirectory,
                  "Directory holding DLSTable.DAT and DLSWave.dat (default: the installed bank)");
  sub->add_option("--midi-driver", o->midiDriver,
                  "MIDI input: the ALSA sequencer or JACK (default: alsa where /dev/snd/seq "
                  "exists, else jack)")
      ->check(CLI::IsMember({"alsa", "jack"}));
  sub->add_option("--audio-driver", o->audioDriver,
                  "Sound output (default: the first of pulse, alsa, jack that opens)")
      ->check(CLI::IsMember({"pulse", "alsa", "jack"}));
  sub->add_option("--client", o->client,
                  "Client name; the input port is NAME:midi_in (default: quavelox)");
  sub->add_option("--connect", o->connect,
                  "Connect this JACK MIDI source port to the input (repeatable; a unique part "
                  "of the name will do)")
      ->take_last()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_flag("--dump", o->dump, "Print each received message: time, bytes, name");
  AddMixerOptions(sub, &o->mixer);
  sub->callback([o, sub] { RunLive(*o, sub); });
}
