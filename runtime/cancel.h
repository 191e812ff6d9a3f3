// A cancel token: the one switch that ends one run, its request in flight
// and its pause.
//
// Cancel() may come from any thread; IsCancelled() is lock-free. A pause is
// WaitUntil() on the token, which returns early the moment the token is
// cancelled. Code that blocks elsewhere (a transfer waiting on its socket)
// subscribes a wake-up with OnCancel() and is told once, on the cancelling
// thread. A token is never reset: a new run takes a new token.
//
//   CancelToken token;
//   std::thread worker([&] { if (!token.WaitFor(std::chrono::seconds(8))) return; ... });
//   token.Cancel();   // the wait above returns false at once
//   worker.join();
//
// Cancel() takes a lock, so it is not for a signal handler: a handler
// writes to a pipe or an atomic that a thread of its own turns into Cancel().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Cancels the token: wakes every wait and calls every subscribed wake-up
  // once. A second call does nothing.
  void Cancel();
  bool IsCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // Blocks until deadline (on the steady clock, never early) or until the
  // token is cancelled. True when the deadline was reached uncancelled.
  bool WaitUntil(Clock::time_point deadline);
  // WaitUntil(now + duration); a duration <= 0 returns at once.
  bool WaitFor(Clock::duration duration);

  // Subscribes wake, called once when the token is cancelled (at once, on
  // this thread, when it already is). The id unsubscribes; after
  // RemoveOnCancel returns, wake is not running and will not be called.
  using WakeId = std::uint64_t;
  WakeId OnCancel(std::function<void()> wake);
  void RemoveOnCancel(WakeId id);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<WakeId, std::function<void()>> wakes_;
  WakeId nextId_ = 1;
  // Held while the wake-ups run, so RemoveOnCancel can wait them out.
  std::mutex wakeMutex_;
};
