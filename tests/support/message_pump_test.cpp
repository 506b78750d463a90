#include "support/message_pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose read end a watch serves: each service reads what has come and counts itself.
class WatchedPipe {
 public:
  WatchedPipe() {
    EXPECT_EQ(pipe(fds_), 0);
    watch_ = std::make_unique<SleepWatch>(fds_[0], [this] {
      ++services;
      char buffer[64];
      ssize_t n = read(fds_[0], buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
      return n != 0;
    });
  }
  ~WatchedPipe() {
    watch_.reset();
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Write(const std::string& text) { EXPECT_EQ(write(fds_[1], text.data(), text.size()), 1); }
  void CloseWriteEnd() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  void EndWatch() { watch_.reset(); }

  int services = 0;
  std::string received;

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<SleepWatch> watch_;
};

long long MillisecondsOfSleep(QtMessagePump& pump, int milliseconds) {
  auto start = Clock::now();
  pump.Sleep(milliseconds);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SleepWatchTest, DataThatComesDuringASleepIsServedAndTheSleepKeepsItsLength) {
  QtMessagePump pump;
  WatchedPipe pipe;
  std::atomic<bool> sleeping = false;
  std::thread writer([&] {
    // Written once the main thread is about to sleep, however late this thread gets to run.
    while (!sleeping.load()) std::this_thread::yield();
    pipe.Write("x");
  });
  // Only a sleep serves the watch here (no messages are processed), so the data arriving is
  // the event waited for; every sleep still lasts its full length.
  for (int round = 0; round < 600 && pipe.received.empty(); ++round) {
    sleeping = true;
    EXPECT_GE(MillisecondsOfSleep(pump, 100), 100);
  }
  writer.join();
  EXPECT_EQ(pipe.received, "x");
  EXPECT_EQ(pipe.services, 1);

  // The other end gone: served once (the reader learns of it), then left alone, so that the
  // sleep does not spin on a descriptor that is always ready.
  pipe.CloseWriteEnd();
  EXPECT_GE(MillisecondsOfSleep(pump, 100), 100);
  EXPECT_EQ(pipe.services, 2);

  // Once the watch has ended, sleeping serves nothing.
  WatchedPipe other;
  other.EndWatch();
  other.Write("y");
  pump.Sleep(20);
  EXPECT_EQ(other.services, 0);
}

}  // namespace
}  // namespace quorvel
