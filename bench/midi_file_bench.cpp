// Time of ReadMidiFile on a dense 1 MB song and on each hostile file, and the heap one read
// takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "midi_fixtures.h"
#include "midifile/merged_stream.h"
#include "midifile/midi_file_reader.h"
#include "midifile/track_cursor.h"
#include "platform/byte_source.h"
#include "quavelox.h"

namespace {

std::string WriteTempFile(const Bytes& bytes) {
  char path[] = "/tmp/quavelox-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

// Heap bytes in use, mapped blocks included.
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The heap one read takes from a clean reader state. The reader frees nothing once it has
// started allocating, so what it holds on return is its peak.
double ReadHeapKiB(const std::string& path) {
  ReleaseEngineBlocks(ExportedEngine());
  ReleaseTrackBlocks(*ExportedEngine().services, ExportedEngine().lifecycle.trackSlots);
  size_t before = HeapInUse();
  ReadMidiFile(path.c_str());
  return static_cast<double>(HeapInUse() - before) / 1024.0;
}

void RunReads(benchmark::State& state, const Bytes& bytes) {
  std::string path = WriteTempFile(bytes);
  if (path.empty()) {
    state.SkipWithError("can't write the temporary file");
    return;
  }
  for (auto _ : state) {
    if (ReadMidiFile(path.c_str()) != 1) {
      state.SkipWithError("ReadMidiFile failed");
      break;
    }
    benchmark::DoNotOptimize(ExportedBlocks().stream.streamFill);
  }
  state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["stream_KiB"] = static_cast<double>(ExportedBlocks().stream.streamFill) / 1024.0;
  state.counters["heap_KiB"] = ReadHeapKiB(path);
  std::remove(path.c_str());
}

void BM_ReadDenseSong(benchmark::State& state) {
  RunReads(state, DenseSong(1 << 20, 16));
}
BENCHMARK(BM_ReadDenseSong)->Unit(benchmark::kMillisecond);

// The most tracks a file may have: the merge's scan of due tracks is at its widest.
void BM_ReadDenseSong255Tracks(benchmark::State& state) {
  RunReads(state, DenseSong(1 << 20, 255));
}
BENCHMARK(BM_ReadDenseSong255Tracks)->Unit(benchmark::kMillisecond);

// The same merge from memory: the reader's own cost without the file read.
void BM_MergeDenseSongImage(benchmark::State& state) {
  Bytes bytes = DenseSong(1 << 20, 16);
  for (auto _ : state) {
    ByteSource source = MemoryByteSource(bytes.data(), bytes.size());
    MergedStream stream;
    const MidiRead read = ReadMidiSource(*ExportedEngine().services, &source,
                                         ExportedEngine().lifecycle.trackSlots, &stream);
    benchmark::DoNotOptimize(stream.streamFill);
    ReleaseMergedStream(*ExportedEngine().services, stream);
    if (read != MidiRead::kRead) {
      state.SkipWithError("the merge failed");
      break;
    }
  }
}
BENCHMARK(BM_MergeDenseSongImage)->Unit(benchmark::kMillisecond);

void BM_ReadHostileFile(benchmark::State& state) {
  HostileFile f = HostileFiles()[static_cast<size_t>(state.range(0))];
  state.SetLabel(f.name);
  RunReads(state, f.bytes);
}
BENCHMARK(BM_ReadHostileFile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
