// `quavelox live`: opens the MIDI input port, loads the bank into an engine of the tool's own and
// plays it from the sound system's audio callback (live_outputs.h), which takes each period's
// messages at their frames and renders the period; this thread only writes --dump and the
// warnings (through threads of their own) and waits for a signal. Ctrl-C or SIGTERM releases what
// sounds, lets it die away for at most a second, stops the output and exits 0; a JACK server that
// goes away ends the command with 1.
#include "live/live_command.h"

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
#include "live/jack_control.h"
#include "live/line_writer.h"
#include "live/live_outputs.h"
#include "live/live_renderer.h"
#include "live/midi_input.h"
#include "live/midi_names.h"
#include "live/midi_ring.h"
#include "platform/system_device.h"
#include "song/engine_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often this thread empties the --dump ring and looks for a signal: the callback makes no
// system call to wake it.
constexpr auto kDumpInterval = std::chrono::milliseconds(10);
constexpr auto kIdleInterval = std::chrono::milliseconds(50);
// After the last release at exit: how long voices may take to die away.
constexpr auto kReleaseLimit = std::chrono::milliseconds(1000);
// RtAudio's callback period at the engine's rate when --period does not say: 5.8 ms, two of them
// buffered. PulseAudio adds buffering of its own on top (RtAudio asks it for little).
constexpr uint32_t kDefaultPeriod = 128;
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
  uint32_t period = kDefaultPeriod;
  bool dump = false;
  MixerOptions mixer;
};

[[noreturn]] void Fail(const std::string& message) {
  throw CommandFailed(kExitFailure, "live: " + message);
}

std::string NoOutputMessage(SoundApi api, const std::string& why) {
  const std::string reason = why.empty() ? "" : " (" + why + ")";
  switch (api) {
    case SoundApi::kPulse:
      return "no sound output: no PulseAudio server could be reached" + reason;
    case SoundApi::kAlsa:
      return "no sound output: no ALSA output device could be opened" + reason;
    default:
      return "no sound output: no PulseAudio server, ALSA device or JACK server could be opened";
  }
}

// "1 thing", "2 things".
std::string Count(uint64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Where the losses to report are counted: the input's ring and driver (nullptr when the MIDI comes
// straight into the JACK client), the JACK client, the renderer and the --dump ring.
struct Sources {
  MidiRing* ring;
  MidiInput* input;
  JackLive* jack;
  LiveRenderer* renderer;
  MidiRing* dump;
};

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
  void Report(const Sources& from, bool last = false) {
    const Clock::time_point now = Clock::now();
    if (!warnings_.Idle() || (!last && now < nextReport_)) return;
    auto warn = [&](uint64_t n, const char* what, const std::string& why) {
      if (!n) return;
      Say(Count(n, what) + " dropped: " + why);
      nextReport_ = now + kReportInterval;
    };
    if (from.input) {
      warn(from.ring->TakeDropped(), "MIDI message", "they came faster than the engine took them");
    }
    warn(from.renderer->TakeCrowded(), "MIDI message",
         "more came in one period than it could keep apart (they took effect at its start)");
    const std::string event = from.input ? from.input->EventName() : "JACK MIDI event";
    const uint64_t unended =
        from.input ? from.input->TakeUnendedSysex() : from.jack->TakeUnendedSysex();
    const uint64_t incomplete =
        from.input ? from.input->TakeIncomplete() : from.jack->TakeIncomplete();
    warn(unended, "System Exclusive message",
         "cut short (no F7) by a status byte or by the end of the " + event);
    warn(incomplete, "incomplete MIDI message",
         "data bytes without a status byte, or a message cut short by the end of the " + event);
    if (dump_) {
      warn(dump_->TakeDropped() + from.dump->TakeDropped(), "--dump line",
           "standard output was not read fast enough");
    }
    const std::string driverError = from.input ? from.input->TakeError() : std::string();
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

void ApplyMixer(const LiveOptions& o, CLI::App* sub, RenderSession* engine) {
  // For this run only: no settings file is read or written.
  if (sub->count("--volume")) engine->SetVolume(o.mixer.volume);
  if (sub->count("--reverb-gain")) engine->SetReverbGain(o.mixer.reverbGain);
  if (sub->count("--reverb-ms")) engine->SetReverbTime(o.mixer.reverbMs);
}

void RunLive(const LiveOptions& o, CLI::App* sub) {
  if (o.client.empty() || o.client.size() > kMaxClientName ||
      o.client.find(':') != std::string::npos) {
    throw CommandFailed(kExitUsage,
                        "live: --client takes a name of 1 to 48 characters without ':'");
  }
  if (o.period < 16 || o.period > 8192) {
    throw CommandFailed(kExitUsage, "live: --period takes 16 to 8192 frames");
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
  if (!o.connect.empty() && midi != MidiDriver::kJack) {
    Fail("--connect takes JACK MIDI sources; connect ALSA sequencer sources with aconnect");
  }

  std::string error;
  auto renderer = std::make_unique<LiveRenderer>();
  if (!renderer->Open(o.bankDirectory, &error)) Fail(error);
  ApplyMixer(o, sub, &renderer->session());
  auto dumpRing = std::make_unique<MidiRing>();
  if (o.dump) renderer->DumpTo(dumpRing.get());

  // The MIDI input's ring, when the messages come from another thread than the callback's.
  auto ring = std::make_unique<MidiRing>();
  // Declared before the input, so that the input closes first, with the control client still
  // open: the other way round, libjack crashed at about one exit in a hundred while other
  // clients came and went.
  std::unique_ptr<JackControl> control;
  std::unique_ptr<MidiInput> input;
  std::unique_ptr<JackLive> jack;
  RtAudioLive rtaudio;

  // The JACK server and the client name are asked first when JACK is chosen, by a client closed
  // again before the one that carries the MIDI opens. libjack shares one table of the clients'
  // semaphores among a process's clients and drops a removal it is told of while the process's
  // only client is still opening; the next client of the process given the departed client's
  // number then waits on its semaphore and is never run. The first client's own entry is always
  // fresh, and once one client is open the others' openings are safe.
  auto probeJack = [&] {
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
  };
  const bool midiOnJack = midi == MidiDriver::kJack;
  if (midiOnJack || audio == SoundApi::kJack) probeJack();

  // PulseAudio, then ALSA, when either may do; their stream starts before the MIDI input opens,
  // pulling silence until messages come.
  std::string why;
  bool playing = false;
  if (audio == SoundApi::kPulse || audio == SoundApi::kAny) {
    playing = rtaudio.Start(RtAudioOutput::kPulse, o.period, ring.get(), renderer.get(), &why);
  }
  if (!playing && (audio == SoundApi::kAlsa || audio == SoundApi::kAny)) {
    playing = rtaudio.Start(RtAudioOutput::kAlsa, o.period, ring.get(), renderer.get(), &why);
  }
  if (!playing && audio != SoundApi::kJack) {
    if (audio != SoundApi::kAny) Fail(NoOutputMessage(audio, why));
    if (!midiOnJack) {
      SilenceJackMessages();
      JackControl probe;
      if (!probe.Open(o.client + kControlSuffix, &error)) Fail(NoOutputMessage(audio, ""));
    }
  }
  const bool onJack = midiOnJack || !playing;

  std::string portName;
  if (midi == MidiDriver::kAlsa || playing) {
    input = std::make_unique<MidiInput>();
    if (!input->Open(midi, o.client, ring.get(), &error)) Fail("MIDI input: " + error);
    portName = input->PortName();
  }
  if (!playing) {
    // The one JACK client: the input (unless the ALSA sequencer's) and the outputs.
    jack = std::make_unique<JackLive>();
    if (!jack->Open(o.client, input ? ring.get() : nullptr, renderer.get(), &error)) Fail(error);
    if (!input) portName = jack->MidiPortName();
    if (!jack->Start(&error)) Fail(error);
    for (const std::string& source : o.connect) {
      if (!ConnectJackMidiSource(jack->client(), source, portName, &error)) Fail(error);
    }
  } else if (onJack) {
    control = std::make_unique<JackControl>();
    if (!control->Open(o.client + kControlSuffix, &error)) Fail(error);
    for (const std::string& source : o.connect) {
      if (!control->ConnectMidiSource(source, portName, &error)) Fail(error);
    }
  }
  std::printf("MIDI in: %s (%s)\n", portName.c_str(),
              midi == MidiDriver::kJack ? "JACK MIDI" : "ALSA sequencer");
  std::fflush(stdout);
  // From here on, nothing goes through stdout's buffer, whose flush at exit could block.
  LiveOutput output(o.dump);
  const Sources sources{ring.get(), input.get(), jack.get(), renderer.get(), dumpRing.get()};

  auto serverGone = [&] {
    return (jack && jack->ServerGone()) || (control && control->ServerGone());
  };
  auto drainDump = [&] {
    MidiEvent event;
    while (dumpRing->Pop(&event))
      output.Dump(event);
  };
  {
    const InterruptScope interrupt;
    while (!Interrupted() && !serverGone()) {
      drainDump();
      output.Report(sources);
      std::this_thread::sleep_for(o.dump ? kDumpInterval : kIdleInterval);
    }
    if (serverGone()) {
      // End here: libjack's exit code, run while its threads take the dead server's client
      // apart, can crash. There is nothing left to release.
      drainDump();
      output.Say("the JACK server has gone away");
      output.Finish();
      std::_Exit(kExitFailure);
    }
    // The callback releases every key and pedal at its next period; then the releases sound.
    renderer->RequestRelease();
    const Clock::time_point limit = Clock::now() + kReleaseLimit;
    while ((!renderer->Released() || renderer->ActiveVoices() > 0) && Clock::now() < limit &&
           !serverGone()) {
      drainDump();
      std::this_thread::sleep_for(kDumpInterval);
    }
    // What was rendered last reaches the speakers: a few periods and the converter's delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (jack) {
      jack->Stop();
    } else {
      rtaudio.Stop();
    }
    drainDump();
    output.Report(sources, true);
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
  sub->add_option("--period", o->period,
                  "Frames a callback on PulseAudio or ALSA, at 22,050 Hz (default: 128, 5.8 ms); "
                  "JACK uses its server's period");
  sub->add_flag("--dump", o->dump, "Print each received message: time, bytes, name");
  AddMixerOptions(sub, &o->mixer);
  sub->callback([o, sub] { RunLive(*o, sub); });
}
