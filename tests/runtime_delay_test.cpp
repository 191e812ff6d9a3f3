#include "runtime/delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Delay, LastsAtLeastItsTimeAndEndsOnCancel) {
  CancelToken token;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Delay(token, 20));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
  EXPECT_TRUE(Delay(token, 0));

  std::thread canceller([&token] {
    std::this_thread::sleep_for(20ms);
    token.Cancel();
  });
  // Ends with the cancel, long before its 8 s.
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_FALSE(Delay(token, 8000));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 8000ms);
  canceller.join();
  EXPECT_FALSE(Delay(token, 0));
  EXPECT_FALSE(Delay(token, 8000));  // a cancelled token ends every pause at once
}

}  // namespace
