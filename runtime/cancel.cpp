#include "runtime/cancel.h"

#include <utility>

void CancelToken::Cancel() {
  std::map<WakeId, std::function<void()>> wakes;
  std::lock_guard wakeLock(wakeMutex_);
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    wakes.swap(wakes_);
  }
  changed_.notify_all();
  for (auto& [id, wake] : wakes) wake();
}

bool CancelToken::WaitUntil(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // wait_until on a steady-clock deadline re-waits after a spurious wake, so
  // the pause is never shorter than asked.
  return !changed_.wait_until(lock, deadline, [this] { return IsCancelled(); });
}

bool CancelToken::WaitFor(Clock::duration duration) {
  if (duration <= Clock::duration::zero()) return !IsCancelled();
  return WaitUntil(Clock::now() + duration);
}

CancelToken::WakeId CancelToken::OnCancel(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!IsCancelled()) {
      const WakeId id = nextId_++;
      wakes_.emplace(id, std::move(wake));
      return id;
    }
  }
  wake();
  return 0;
}

void CancelToken::RemoveOnCancel(WakeId id) {
  {
    std::lock_guard lock(mutex_);
    if (wakes_.erase(id) > 0) return;
  }
  // Already taken by Cancel(): wait until the wake-ups have run.
  std::lock_guard wakeLock(wakeMutex_);
}
