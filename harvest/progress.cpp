#include "harvest/progress.h"

#include <cstdio>

void RunProgress::Add(const RowResult& row) {
  visited_ = row.visited;
  total_ = row.total;
  if (row.found) ++found_;
  requestTime_ += row.requestTime;
}

std::chrono::seconds RunProgress::TimeLeft() const {
  if (visited_ == 0) return std::chrono::seconds(0);
  const auto perRow = std::chrono::milliseconds(kRowPauseMs) + requestTime_ / visited_;
  return std::chrono::duration_cast<std::chrono::seconds>(perRow * (total_ - visited_));
}

std::chrono::seconds RunProgress::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
}

Text FormatDuration(std::chrono::seconds d) {
  const long long total = d.count() < 0 ? 0 : d.count();
  char buffer[32];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  }
  return Text(buffer);
}
