/*
 * Tests CancelToken: WaitFor returns true when its time runs out and false when Cancel ends it,
 * Cancel runs each registered wake-up once, and RemoveOnCancel both unregisters a wake-up and
 * waits out one already running on another thread.
 */
#include "runtime/cancel.h"
#include "deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(CancelToken, WaitRunsToItsDeadlineNeverEarly) {
  CancelToken token;
  const auto start = CancelToken::Clock::now();
  // True here means the whole 50 ms passed with no cancel.
  EXPECT_TRUE(token.WaitFor(50ms));
  EXPECT_GE(CancelToken::Clock::now() - start, 50ms);
}

TEST(CancelToken, CancelEndsAWaitAtOnceAndStaysCancelled) {
  CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.Cancel();
  });
  const auto start = CancelToken::Clock::now();
  // False means the wait ended because of Cancel, about 20 ms in.
  EXPECT_FALSE(token.WaitFor(kDeadline));
  EXPECT_LT(CancelToken::Clock::now() - start, 5s);
  canceller.join();
  EXPECT_TRUE(token.IsCancelled());
  EXPECT_FALSE(token.WaitFor(1s));  // returns at once, still cancelled
}

TEST(CancelToken, WakeUpsRunOnceAndNotAfterRemoval) {
  CancelToken token;
  int kept = 0, removed = 0;
  token.OnCancel([&] { ++kept; });
  const auto id = token.OnCancel([&] { ++removed; });
  token.RemoveOnCancel(id);
  token.Cancel();
  // The second Cancel must not run the kept wake-up again, so kept stays 1.
  token.Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);
  int late = 0;
  // The id returned for a wake-up registered after cancellation can still be passed to
  // RemoveOnCancel.
  token.RemoveOnCancel(token.OnCancel([&] { ++late; }));  // already cancelled: called at once
  EXPECT_EQ(late, 1);
}

// Once RemoveOnCancel returns, its wake-up neither runs nor will run: a
// removal that meets Cancel running the wake-up on another thread waits for
// it to end.
TEST(CancelToken, RemovalWaitsForAWakeUpRunningOnAnotherThread) {
  CancelToken token;
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  const auto id = token.OnCancel([&] {
    running = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  std::thread canceller([&] { token.Cancel(); });
  const auto deadline = CancelToken::Clock::now() + kDeadline;
  while (!running && CancelToken::Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(running) << "the wake-up never ran";
  token.RemoveOnCancel(id);
  EXPECT_TRUE(finished) << "RemoveOnCancel returned while the wake-up still ran";
  canceller.join();
}
