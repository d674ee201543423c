#include "tool/import/import_engine_render.h"

#include <memory>

#include "platform/files.h"
#include "platform/timer.h"
#include "platform/virtual.h"
#include "quavelox.h"
#include "support/temp_dir.h"
#include "tool/import/import_engine_bank.h"

namespace {

constexpr int kRate = 22050;
constexpr int kLapFrames = 4410;  // a tick's frames play one lap of the ring later
constexpr int kBlockFrames = 1024;

std::unique_ptr<ScopedWorkingDirectory> scratch;

}  // namespace

bool OpenVirtualEngine(const std::string& bankDir, const std::string& scratchDir) {
  scratch = std::make_unique<ScopedWorkingDirectory>(scratchDir);
  SetDefaultBankDirectory(scratchDir.c_str());
  SetBankDirectory(bankDir.c_str());
  SelectOutputDriver(OutputDriver::kVirtual);
  ResetVirtualWaveOut();
  SetVirtualTimerMinPeriod(1);
  UnloadDls();
  return LoadDls() == 1;
}

void CloseVirtualEngine() {
  StopMidi();
  UnloadDls();
  ResetVirtualWaveOut();
  SelectOutputDriver(OutputDriver::kSystem);
  SetBankDirectory(nullptr);
  SetDefaultBankDirectory(nullptr);
  scratch.reset();
}

std::vector<double> RenderNote(uint8_t channel, uint8_t program, uint8_t key, double seconds) {
  StartMidi();
  MidiMessage(MidiWord(0xC0 | channel, program));
  MidiMessage(MidiWord(0x90 | channel, key, 100));
  const size_t wanted = static_cast<size_t>(seconds * kRate);
  std::vector<double> mono;
  std::vector<int16_t> block(2 * kBlockFrames);
  int played = 0;
  while (mono.size() < wanted) {
    AdvanceVirtualWaveOut(kBlockFrames, block.data());
    FireVirtualTimer();
    for (int f = 0; f < kBlockFrames; ++f, ++played)
      if (played >= kLapFrames && mono.size() < wanted)
        mono.push_back((block[2 * f] + block[2 * f + 1]) / 65536.0);
  }
  StopMidi();
  return mono;
}
