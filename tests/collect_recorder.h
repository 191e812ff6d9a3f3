// What the job tests give a job and record of it: a list of rows made from
// DOIs, a clock whose waits take no time and are recorded, and a job over a
// whole list on the calling thread.
//
//   PauseRecorder pauses;
//   CollectLinks(list, mirrors, {}, {.clock = pauses.Clock()});
//   EXPECT_EQ(pauses.Taken(), std::vector<int>{8000});
#pragma once

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/job.h"

inline HarvestList Rows(TextList dois) {
  HarvestList list;
  AppendRows(list, std::move(dois));
  return list;
}

// A clock that stands still but for the waits a job asks of it: each is
// recorded in milliseconds, from whatever thread, and moves the clock on at
// once. A wait on a cancelled token ends at once, as the real one does.
class PauseRecorder {
 public:
  PacingClock Clock() {
    return {.now =
                [this] {
                  std::lock_guard lock(mutex_);
                  return now_;
                },
            .waitUntil =
                [this](CancelToken& token, std::chrono::steady_clock::time_point until) {
                  if (token.IsCancelled()) return false;
                  std::lock_guard lock(mutex_);
                  if (until > now_) {
                    ms_.push_back(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now_).count()));
                    now_ = until;
                  }
                  return !token.IsCancelled();
                }};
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
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::vector<int> ms_;
};

// A job over every row of list, on this thread, asking every page again
// (options.mode kFresh unless given); each row's new link and outcomes are
// written into list as the job tells them. The hooks are told as the job
// tells them, after list was written. progress, when given, gets the job's
// counts at its end.
inline JobSummary CollectLinks(HarvestList& list, std::vector<Mirror> mirrors, const JobHooks& hooks = {},
                               JobSeams seams = {}, JobOptions options = {}, JobProgress* progress = nullptr) {
  options.mirrors = std::move(mirrors);
  JobHooks own = hooks;
  own.rowStarted = [&](std::int64_t index, const Text& doi) {
    SetCellText(list, static_cast<int>(index), 1, "正在获取中");
    if (hooks.rowStarted) hooks.rowStarted(index, doi);
  };
  own.rowDone = [&](const RowDone& done) {
    HarvestRow& row = list.rows[static_cast<std::size_t>(done.index)];
    row.SetLink(done.row.link());
    row.SetOutcome(done.row.outcome());
    if (hooks.rowDone) hooks.rowDone(done);
  };
  own.fileDone = [&](const FileDone& done) {
    list.rows[static_cast<std::size_t>(done.index)].SetFile(done.row.file());
    if (hooks.fileDone) hooks.fileDone(done);
  };
  Job job(std::move(options), std::move(own), std::move(seams));
  std::vector<JobRow> rows;
  for (int i = 0; i < GetRowCount(list); ++i) rows.push_back({.index = i, .row = list.rows[static_cast<std::size_t>(i)]});
  job.Add(std::move(rows));
  job.Close();
  job.Start();
  JobSummary summary = job.Wait();
  if (progress != nullptr) *progress = job.Progress();
  return summary;
}
