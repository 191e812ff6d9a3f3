/*
 * Tracks a run's counters as rows finish and formats them for the status bar and log.
 * RunProgress::Add takes visited and total from each row rather than counting itself, counts found
 * rows and outcome groups through OutcomeCounts, and sums request time for TimeLeft's average.
 */
#include "harvest/progress.h"

#include <cstdio>
#include <string>

void RunProgress::Add(const RowResult& row) {
  visited_ = row.visited;
  total_ = row.total;
  if (row.found) ++found_;
  counts_.Add(row.outcome.kind);
  requestTime_ += row.requestTime;
}

std::chrono::seconds RunProgress::TimeLeft() const {
  // Before the first row there is no average, so no estimate.
  if (visited_ == 0) return std::chrono::seconds(0);
  // E.g. 20 s of requests over 10 visited rows adds 2 s to the pause for each of the rows still
  // left.
  const auto perRow = std::chrono::milliseconds(kRowPauseMs) + requestTime_ / visited_;
  return std::chrono::duration_cast<std::chrono::seconds>(perRow * (total_ - visited_));
}

std::chrono::seconds RunProgress::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
}

Text FormatDuration(std::chrono::seconds d) {
  // A negative duration shows as "0:00".
  const long long total = d.count() < 0 ? 0 : d.count();
  char buffer[32];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    // Under an hour minutes are not padded: 125 s gives "2:05".
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  }
  return Text(buffer);
}

void OutcomeCounts::Add(OutcomeKind kind) {
  switch (GroupOf(kind)) {
    case OutcomeGroup::kFound:
      ++found;
      break;
    case OutcomeGroup::kNoButton:
      ++noButton;
      break;
    case OutcomeGroup::kError:
      ++errors;
      break;
    case OutcomeGroup::kBlocked:
      ++limited;
      break;
    case OutcomeGroup::kNotDoi:
      ++notDoi;
      break;
    // Rows in no group are counted nowhere.
    case OutcomeGroup::kNone:
      break;
  }
}

Text FormatCounts(const OutcomeCounts& counts) {
  Text text = ConcatTexts("找到 ", std::to_string(counts.found), "，无按钮 ", std::to_string(counts.noButton), "，错误 ",
                          std::to_string(counts.errors), "，限流 ", std::to_string(counts.limited));
  if (counts.notDoi > 0) text = ConcatTexts(std::move(text), "，不是 DOI ", std::to_string(counts.notDoi));
  return text;
}
