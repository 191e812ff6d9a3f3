// What the run tests give a run and record of it: a list of rows made from
// DOIs, and a pause that records how long it was asked for and returns at
// once.
//
//   PauseRecorder pauses;
//   CollectLinks(list, mirrors, {}, {.delay = pauses.Record()});
//   EXPECT_EQ(pauses.Taken(), std::vector<int>{8000});
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "harvest/collect.h"

inline HarvestList Rows(TextList dois) {
  HarvestList list;
  AppendRows(list, std::move(dois));
  return list;
}

// Every wait a run asked for, in order, from whatever thread it ran on; none
// of them is slept. A wait on a cancelled token ends at once, as the real
// one does.
class PauseRecorder {
 public:
  DelayFunction Record() {
    return [this](CancelToken& token, int ms) {
      std::lock_guard lock(mutex_);
      ms_.push_back(ms);
      return !token.IsCancelled();
    };
  }
  std::vector<int> Taken() {
    std::lock_guard lock(mutex_);
    return ms_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    ms_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<int> ms_;
};
