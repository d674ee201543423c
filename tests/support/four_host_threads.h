// Four host threads that call every export at once, the block exports among them: the body of
// the engine's four-thread stress test, shared by the Linux suite (the linked engine) and the
// Windows host session (quavelox.dll, each export bound with GetProcAddress). `Exports` is any
// record with one callable member per export, named as the export.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// What the host threads saw: how many calls they made and the longest one took.
struct HostCallWatch {
  std::atomic<int64_t> longestUs{0};
  std::atomic<uint64_t> calls{0};

  template <typename F>
  void Time(F call) {
    const auto began = std::chrono::steady_clock::now();
    call();
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count();
    int64_t seen = longestUs.load();
    while (us > seen && !longestUs.compare_exchange_weak(seen, us)) {
    }
    calls.fetch_add(1);
  }
};

constexpr int kHostThreads = 4;
// A call that waited on another for more than this (a stall, a deadlock broken only by a
// timeout) is a fault; a busy machine's scheduling stays far below it.
constexpr int64_t kLongestHostCallUs = 2000000;

// Host thread `which` (0 .. kHostThreads - 1), `rounds` rounds of its share: 0 messages and
// settings, 1 the MIDI file `song`, 2 the bank (an unload and a load every eighth round), 3 the
// lifecycle, the getters and the exported tick, which a host may call beside the engine's
// timer. Each round starts with a note.
template <typename Exports>
void RunHostThread(const Exports& e, int which, int rounds, const std::string& song,
                   HostCallWatch* watch) {
  unsigned seed = 777u + static_cast<unsigned>(which);
  auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int round = 0; round < rounds; ++round) {
    const uint32_t channel = next(16), key = 40 + next(50);
    watch->Time([&] { e.MidiMessage(0x90 | channel | key << 8 | (1 + next(127)) << 16); });
    switch (which) {
      case 0:  // messages and settings
        watch->Time([&] { e.MidiMessage(0x80 | channel | key << 8); });
        watch->Time([&] { e.SetVolume(next(100) / 100.0f); });
        watch->Time([&] { e.SetReverbGain(next(100) / 100.0f); });
        watch->Time([&] { e.SetReverbTime(static_cast<int32_t>(next(90))); });
        watch->Time([&] { e.MuteVolume(static_cast<int32_t>(next(2))); });
        watch->Time([&] { e.MuteReverb(static_cast<int32_t>(next(2))); });
        break;
      case 1:  // the MIDI file
        watch->Time([&] { e.ReadMidiFile(song.c_str()); });
        break;
      case 2:  // the bank
        if (round % 8 == 0) {
          watch->Time([&] { e.UnloadDls(); });
          watch->Time([&] { e.LoadDls(); });
        }
        break;
      default:  // the lifecycle and the getters
        watch->Time([&] {
          switch (next(4)) {
            case 0:
              e.PausePlay();
              break;
            case 1:
              e.StopMidi();
              break;
            case 2:
              e.ClosePlay();
              break;
            default:
              e.StartMidi();
              break;
          }
        });
        watch->Time([&] {
          (void)e.GetVolume();
          (void)e.GetReverbGain();
          (void)e.GetReverbTime();
          (void)e.GetMuteVolume();
          (void)e.GetMuteReverb();
        });
        watch->Time([&] { e.TimerCallBack(0, 0, 0, 0, 0); });
        break;
    }
  }
}

// A small song for the MIDI-file thread: a program change and a note.
inline const unsigned char kHostThreadSong[] = {
    'M', 'T', 'h', 'd', 0,  0, 0,    6, 0, 1,    0,    1,    0,    96,   'M',  'T',  'r',
    'k', 0,   0,   0,   12, 0, 0xC0, 0, 0, 0x90, 0x45, 0x60, 0x00, 0xFF, 0x2F, 0x00, 0};
