// The permanent part of the window's status bar: the whole job at a glance,
// never hidden by the passing messages beside it.
//
//   StatusPanel panel(statusBar);
//   panel.ShowEstimate(31, 29);      // "31 行，预计 3 分 52 秒"
//   panel.ShowJob(job.Progress());   // "12/29 行 · 找到 8 · 出错 3 · PDF 5 · 剩余 2 分 8 秒"
#pragma once

#include <chrono>
#include <cstdint>

#include <QLabel>

#include "engine/progress.h"
#include "runtime/text.h"

// A duration in words: "45 秒", "3 分 52 秒", "1 小时 2 分".
Text DurationInWords(std::chrono::seconds d);

// The counts of a job with a human check, a limit, a network (or proxy)
// error and the other errors each told apart:
// "找到 8，无按钮 1，人机验证 1，限流 0，网络错误 2，其他错误 0", then "，不是 DOI k" when k > 0.
Text CountsApart(const OutcomeCounts& counts);

// The line for a job under way; timeLeft as the caller counts it down.
// Rows done of all, links found, rows that went wrong (errors, limits and
// human checks), files saved (with download on) and the time left.
Text JobGlance(const JobProgress& progress, std::chrono::seconds timeLeft);

class StatusPanel final : public QLabel {
 public:
  explicit StatusPanel(QWidget* parent = nullptr);

  // No job: the list's rows, and what a job asking toAsk of them (those
  // that hold a DOI and have no answer kept) would take by the pacing rule,
  // or "N 行，没有未完成的行" when there are none to ask; nothing for an
  // empty list.
  void ShowEstimate(std::int64_t rows, std::int64_t toAsk);
  // A job: its glance, and in the tool tip its counts apart. The time left
  // counts down between two calls, from the pacing rule's figure at the
  // last change of it, so a call every second shows it go down.
  void ShowJob(const JobProgress& progress);

 private:
  std::chrono::seconds lastRule_{-1};
  std::chrono::steady_clock::time_point ruleSince_{};
};
