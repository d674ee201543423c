// The writer of --dump and of the warnings, with its thread and a reader on the other end of a
// pipe: a reader that stops costs lines, counted, never the caller's time; one that reads gets
// every line taken, whole and in order.
#include "live/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A pipe whose reader reads nothing until the test says so: 4,096 bytes of room.
struct SmallPipe {
  int read = -1, write = -1;
  SmallPipe() {
    int fds[2];
    if (pipe(fds) != 0) return;
    read = fds[0];
    write = fds[1];
    fcntl(write, F_SETPIPE_SZ, 4096);
  }
  ~SmallPipe() {
    close(read);
    close(write);
  }
  // Reads until `bytes` have come or 10 s have passed.
  std::string ReadUpTo(size_t bytes) const {
    std::string text;
    fcntl(read, F_SETFL, O_NONBLOCK);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.size() < bytes && std::chrono::steady_clock::now() < limit) {
      char buffer[4096];
      const ssize_t n = ::read(read, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return text;
  }
};

// A reader that has stopped, with its pipe full: the lines beyond those queued are dropped and
// counted, the writer's caller never waits, Finish gives up within its limit, and the lines
// taken all come out whole and in order once the reader reads again.
TEST(LineWriter, AReaderThatStopsCostsLinesNeverTime) {
  SmallPipe pipe;
  ASSERT_GE(pipe.write, 0);
  const std::string full(4096, '.');
  ASSERT_EQ(write(pipe.write, full.data(), full.size()), 4096);
  constexpr size_t kCapacity = 50;
  constexpr int kLines = 200;
  std::string taken;
  size_t takenLines = 0;
  uint64_t refused = 0;
  bool finished = true;
  auto writing = std::async(std::launch::async, [&] {
    LineWriter writer(pipe.write, kCapacity);
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "line " + std::to_string(i);
      if (writer.Write(line)) {
        taken += line + "\n";
        ++takenLines;
      } else {
        ++refused;
      }
    }
    EXPECT_EQ(writer.TakeDropped(), refused);
    EXPECT_FALSE(writer.Idle());
    finished = writer.Finish(std::chrono::milliseconds(100));
  });
  const bool returned = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the writer's caller waited for the reader";
  if (!returned) pipe.ReadUpTo(SIZE_MAX);  // lets it go on
  writing.get();
  EXPECT_FALSE(finished);
  // The queue's lines, and the one the thread may have taken out to write.
  EXPECT_GE(takenLines, kCapacity);
  EXPECT_LE(takenLines, kCapacity + 1);
  // The thread left behind writes them once it can.
  EXPECT_EQ(pipe.ReadUpTo(full.size() + taken.size()), full + taken);
}

TEST(LineWriter, FinishWritesWhatWaitsAndAFailedWriteCounts) {
  SmallPipe pipe;
  ASSERT_GE(pipe.write, 0);
  {
    LineWriter writer(pipe.write, 8);
    EXPECT_TRUE(writer.Write("first"));
    EXPECT_TRUE(writer.Write("second"));
    EXPECT_TRUE(writer.Finish(std::chrono::milliseconds(5000)));
    EXPECT_TRUE(writer.Idle());
    EXPECT_EQ(writer.TakeDropped(), 0u);
  }
  EXPECT_EQ(pipe.ReadUpTo(13), "first\nsecond\n");
  LineWriter closed(-1, 8);  // every write fails
  EXPECT_TRUE(closed.Write("lost"));
  EXPECT_TRUE(closed.Finish(std::chrono::milliseconds(5000)));
  EXPECT_EQ(closed.TakeDropped(), 1u);
}

// A reader that keeps reading while the caller writes far faster than 4,096 bytes of pipe take:
// what arrives is whole lines in the order written, and with the dropped ones makes up all.
TEST(LineWriter, EveryLineArrivesWholeInOrderOrIsCounted) {
  SmallPipe pipe;
  ASSERT_GE(pipe.write, 0);
  constexpr int kLines = 20000;
  std::string received;
  std::thread reader([&] {
    char buffer[512];  // small reads, so that the pipe fills now and then
    for (;;) {
      const ssize_t n = read(pipe.read, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
      if (received.size() >= 4 && received.compare(received.size() - 4, 4, "end\n") == 0) break;
    }
  });
  uint64_t refused = 0;
  {
    LineWriter writer(pipe.write, 64);
    for (int i = 0; i < kLines; ++i) {
      // A length that varies with the number, so that a torn line shows.
      if (!writer.Write(std::to_string(i) + " " + std::string(i % 50, 'x'))) ++refused;
      // Now and then a pause in which the queue empties.
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint64_t endRefused = 0;
    while (!writer.Write("end")) {
      ++endRefused;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(writer.Finish(std::chrono::seconds(10)));
    EXPECT_EQ(writer.TakeDropped(), refused + endRefused);
  }
  reader.join();
  std::istringstream lines(received);
  std::string line;
  int previous = -1, count = 0;
  while (std::getline(lines, line) && line != "end") {
    const int i = std::atoi(line.c_str());
    ASSERT_GT(i, previous) << line;
    ASSERT_EQ(line, std::to_string(i) + " " + std::string(i % 50, 'x'));
    previous = i;
    ++count;
  }
  EXPECT_EQ(line, "end");
  EXPECT_EQ(static_cast<uint64_t>(count) + refused, static_cast<uint64_t>(kLines));
  EXPECT_GT(count, 0);
}

}  // namespace
