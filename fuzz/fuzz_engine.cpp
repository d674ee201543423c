// Fuzz target: the bytes are a program of host calls on the virtual platform, with a small
// bank in the current directory: MIDI words of any value, the setters with any value (NaN and
// infinities among them), ticks after device advances of any size, ReadMidiFile of fuzzed
// bytes, LoadDls and UnloadDls, and the lifecycle calls in any order. After every tick the
// voice pool must hold together: a free voice is never rendered, a melodic key has at most one
// sounding or held voice, and every voice to be rendered reads inside SampleMemory. The sanitizers
// catch any read outside a block.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "platform/files.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/fixture_bank.h"
#include "synth/channel_state.h"
#include "synth/voice_pool.h"

namespace {

// A looped program over two key ranges, a one-shot program, and two drum keys.
FixtureBank SmallBank() {
  FixtureBank bank;
  std::vector<int16_t> wave;
  for (int i = 0; i < 600; ++i)
    wave.push_back(static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.21))));
  const uint32_t start = bank.AddSamples(wave);
  Region low = LoopedRegion(start + 1, 10, 400, 48, 59);
  low.attackTicks = 4;
  low.attackStep = 4000;
  low.decayTicks = 30;
  low.decayStep = -0.2f;
  low.lfoFlags = 3;
  low.lfoInterval = 2;
  low.lfoPitchStep = 5;
  low.lfoDepthStep = 3;
  bank.AddProgram(0, {low, LoopedRegion(start + 1, 0, 40, 72)});
  bank.AddProgram(5, {OneShotRegion(start, 500, 60)});
  bank.AddDrum(36, OneShotRegion(start, 300, 36));
  bank.AddDrum(38, LoopedRegion(start + 1, 20, 200, 40));
  return bank;
}

// A private directory (in memory where there is one: every setter writes the settings file)
// holding the bank, the settings file and the song of the moment. Made once, never destroyed,
// removed at exit.
struct Sandbox {
  std::string dir;
  std::string song;
  Sandbox() {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quavelox-fuzz-engine-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    SmallBank().WriteTo(dir);
    song = dir + "/song.mid";
    SetBankDirectory(dir.c_str());
    SetSettingsDirectory(dir.c_str());
    UseServices(ExportedEngine(), VirtualServices());
    SelectOutputDriver(OutputDriver::kVirtual);
    RecordNotices(true);
    SetVirtualClock(0);
    std::atexit([] { std::filesystem::remove_all(Instance().dir); });
  }
  static Sandbox& Instance() {
    static Sandbox* sandbox = new Sandbox;
    return *sandbox;
  }
};

struct Program {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
      w = w << 8 | Byte();
    return w;
  }
  float Float() {
    const uint32_t bits = Word();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

void WriteSong(const std::string& path, const uint8_t* bytes, size_t count) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  if (count > 0 && write(fd, bytes, count) != static_cast<ssize_t>(count)) std::abort();
  close(fd);
}

void CheckVoicePool() {
  std::lock_guard<std::mutex> lock(ExportedEngine().engineMutex);
  const BankSamples& samples = ExportedBlocks().bank.samples;
  for (int i = 0; i < kVoiceCount; ++i) {
    const Voice& v = ExportedVoices().voices[i];
    if (v.state == kVoiceFree && ExportedVoices().voices[i].active != 0) std::abort();
    // Without samples (after an unload) nothing is rendered; a new load ends every voice.
    if (samples.sampleMemory && ExportedVoices().voices[i].active != 0 &&
        SampleIndex(v.loopEnd) >= samples.sampleCount) {
      std::abort();
    }
    if (v.channel == kDrumChannel || (v.state != kVoiceSounding && v.state != kVoiceHeld)) continue;
    for (int j = i + 1; j < kVoiceCount; ++j) {
      const Voice& w = ExportedVoices().voices[j];
      if ((w.state == kVoiceSounding || w.state == kVoiceHeld) && w.channel == v.channel &&
          w.key == v.key) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sandbox& sandbox = Sandbox::Instance();
  Program p{data, size};
  LoadDls();
  uint32_t clock = 0;
  while (p.More()) {
    switch (p.Byte() % 16) {
      case 0:
      case 1:
      case 2:  // the most common call
        MidiMessage(p.Word());
        break;
      case 3: {
        // Up to a few laps of the ring: beyond 2205 frames a tick loses audio, as a late one
        // does on hardware.
        const uint32_t frames = (uint32_t{p.Byte()} << 8 | p.Byte()) % 12000;
        AdvanceVirtualWaveOut(frames, nullptr);
        clock += static_cast<uint32_t>(uint64_t{frames} * 1000 / kOutputRate);
        SetVirtualClock(clock);
        FireVirtualTimer();
        CheckVoicePool();
        break;
      }
      case 4:
        SetVolume(p.Float());
        break;
      case 5:
        SetReverbGain(p.Float());
        break;
      case 6:
        SetReverbTime(static_cast<int32_t>(p.Word()));
        break;
      case 7:
        MuteVolume(static_cast<int32_t>(p.Word()));
        break;
      case 8:
        MuteReverb(static_cast<int32_t>(p.Word()));
        break;
      case 9: {
        const size_t length = p.Byte() * 4u;
        const size_t take = length < p.size - p.at ? length : p.size - p.at;
        WriteSong(sandbox.song, p.data + p.at, take);
        p.at += take;
        ReadMidiFile(sandbox.song.c_str());
        break;
      }
      case 10:
        LoadDls();
        break;
      case 11:
        UnloadDls();
        break;
      case 12:
        StartMidi();
        break;
      case 13:
        PausePlay();
        break;
      case 14:
        StopMidi();
        break;
      default:
        ClosePlay();
        (void)GetVolume();
        (void)GetReverbGain();
        (void)GetReverbTime();
        (void)GetMuteVolume();
        (void)GetMuteReverb();
        break;
    }
  }
  // Each input starts from a stopped, unloaded engine with the settings it starts with.
  StopMidi();
  UnloadDls();
  MuteVolume(0);
  MuteReverb(0);
  SetVolume(1.0f);
  SetReverbGain(0.0f);
  SetReverbTime(0);
  ClearRecordedNotices();
  return 0;
}
