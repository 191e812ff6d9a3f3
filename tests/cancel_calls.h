// Two calls held by a hung server of ours, each on a cancel token of its
// own, ended one after the other from the test's thread: the set-up of the
// tests that a token ends its own request only.
//
//   RawServer hung(true);
//   CancelToken first, second;
//   const CancelOfTwo r = CancelFirstOfTwo(hung, first, second,
//       [&] { a = RequestPage(hung.base() + "/a", {.cancel = &first}); },
//       [&] { RequestPage(hung.base() + "/b", {.cancel = &second}); });
//   EXPECT_TRUE(r.firstEnded);
//   EXPECT_TRUE(r.secondRanOn);
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "runtime/cancel.h"
#include "deadline.h"
#include "http_servers.h"

struct CancelOfTwo {
  bool arrived = false;      // the server held both requests before any cancel
  bool firstEnded = false;   // the first call returned before the deadline after its token's cancel
  bool secondRanOn = false;  // the second call was still running then
};

// Runs each call on a thread of its own; once the server has accepted both,
// cancels first, waits for the first call, then cancels second. Both threads
// are joined before it returns, whatever happened.
inline CancelOfTwo CancelFirstOfTwo(const RawServer& hung, CancelToken& first, CancelToken& second,
                                    const std::function<void()>& firstCall,
                                    const std::function<void()>& secondCall) {
  std::atomic<bool> firstDone{false};
  std::atomic<bool> secondDone{false};
  std::thread one([&] {
    firstCall();
    firstDone = true;
  });
  std::thread two([&] {
    secondCall();
    secondDone = true;
  });
  CancelOfTwo r;
  r.arrived = WaitUntil([&] { return hung.accepted() == 2; });
  first.Cancel();
  r.firstEnded = WaitUntil([&] { return firstDone.load(); }, kDeadline);
  r.secondRanOn = !secondDone;
  second.Cancel();
  one.join();
  two.join();
  return r;
}
