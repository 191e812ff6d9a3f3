// The job at a hold: it asks the front end, or waits and tries again by
// itself (JobOptions::holdWaits).
#include <algorithm>
#include <chrono>

#include "engine/job.h"

void Job::AnswerHold(bool goOn) {
  {
    std::lock_guard lock(mutex_);
    holdAnswer_ = goOn;
  }
  added_.notify_all();
}

bool Job::HoldAsked(HoldCounter& counter, const Text& question) {
  if (holdWaits_) return WaitedAfterHold(counter, question);
  if (!hooks_.holding) {
    heldAt_ = question;
    return false;
  }
  hooks_.holding(question);
  bool goOn = false;
  {
    // The loop's wake-up on the cancel ends this wait too.
    std::unique_lock lock(mutex_);
    added_.wait(lock, [this] { return holdAnswer_.has_value() || token_.IsCancelled(); });
    goOn = holdAnswer_.value_or(false) && !token_.IsCancelled();
    holdAnswer_.reset();
  }
  if (!goOn) {
    heldAt_ = question;
    return false;
  }
  counter.Reset();
  return true;
}

bool Job::WaitedAfterHold(HoldCounter& counter, const Text& question) {
  using namespace std::chrono;
  const auto until = pacer_.Now() + HoldWait(holds_->waits++);
  // A tick each second, on the pacer's clock, so the countdown shows and a
  // stop ends the wait at once.
  for (auto now = pacer_.Now(); now < until; now = pacer_.Now()) {
    const auto left = ceil<seconds>(until - now);
    if (hooks_.holdWaiting) hooks_.holdWaiting(question, static_cast<int>(left.count()));
    // Stopped while waiting: the job was stopped, not held.
    if (!pacer_.WaitUntil(token_, std::min(until, now + seconds(1)))) return false;
  }
  counter.Rearm();
  return true;
}
