// Progress of a collection run: counts and the time left, for the window's
// status bar and the batch command's log.
#pragma once

#include <chrono>

#include "harvest/collect.h"
#include "runtime/text.h"

// Rows per outcome group (GroupOf), as the status bar and the batch
// summary count them.
struct OutcomeCounts {
  int found = 0;
  int noButton = 0;
  int errors = 0;
  int limited = 0;  // limits and human checks
  int notDoi = 0;   // rows whose line holds no DOI
  void Add(OutcomeKind kind);
};
// "找到 m，无按钮 a，错误 b，限流 c", then "，不是 DOI k" when k > 0.
Text FormatCounts(const OutcomeCounts& counts);

class RunProgress {
 public:
  // Call once a row has its result.
  void Add(const RowResult& row);

  int visited() const { return visited_; }
  int found() const { return found_; }
  const OutcomeCounts& counts() const { return counts_; }
  // Rows left times (the pause + the average request time so far).
  std::chrono::seconds TimeLeft() const;
  // Since the run started (construction).
  std::chrono::seconds Elapsed() const;

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration requestTime_{};
  int visited_ = 0;
  int total_ = 0;
  int found_ = 0;
  OutcomeCounts counts_;
};

// "H:MM:SS" from an hour on, else "M:SS". FormatDuration(3725s) == "1:02:05".
Text FormatDuration(std::chrono::seconds d);
