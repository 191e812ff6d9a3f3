/*
 * Derives the status figures from a JobProgress snapshot. The time left counts one kServerGap per
 * expected request, the row and step counts cap and combine its counters, and OutcomeCounts sorts
 * each outcome into its group.
 */
#include "engine/progress.h"

#include <algorithm>

#include <cstdio>
#include <numeric>
#include <string>

#include "engine/pacing.h"

std::int64_t JobProgress::KeptTotal() const { return std::accumulate(kept.begin(), kept.end(), std::int64_t{0}); }

std::chrono::seconds TimeLeft(const JobProgress& p) {
  // Rows without a DOI make no request, so they are left out.
  double requests = static_cast<double>(p.toAsk - p.toAskNoDoi);
  if (p.download) {
    // Files to come: the kept links', and as many of the pages still to ask
    // as have given a link so far.
    const std::int64_t requested = p.asked - p.counts.notDoi;  // repeats included: they share the found rate
    // Before any page is requested, every remaining page is assumed to give a link. With 10
    // requested, 5 found, 20 still to ask and none kept, 10 files are expected.
    const double foundShare = requested > 0 ? static_cast<double>(p.counts.found) / static_cast<double>(requested) : 1.0;
    const double files = static_cast<double>(p.filesToGet) + foundShare * static_cast<double>(p.toAsk - p.toAskNoDoi);
    const std::int64_t fetched = p.filesOnPageServer + p.filesElsewhere;
    // Until a file is fetched, none is assumed to be on the page's server, so files add no time.
    // With 1 of 4 fetched there, the share is 0.25.
    const double onPageServer = fetched > 0 ? static_cast<double>(p.filesOnPageServer) / static_cast<double>(fetched) : 0.0;
    requests += files * onPageServer;
  }
  const auto gap = std::chrono::duration<double>(kServerGap);
  // EstimateJobTime(29, false): 29 requests times 8 s is 232 s, truncated to whole seconds.
  return std::chrono::duration_cast<std::chrono::seconds>(gap * requests);
}

std::chrono::seconds EstimateJobTime(std::int64_t rowsToAsk, bool download) {
  JobProgress progress{.toAsk = rowsToAsk, .download = download};
  return TimeLeft(progress);
}

Text FormatDuration(std::chrono::seconds d) {
  // Negative durations print as zero; 125 s gives "2:05".
  const long long total = d.count() < 0 ? 0 : d.count();
  char buffer[32];
  if (total >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  }
  return Text(buffer);
}

std::int64_t RowsAnswered(const JobProgress& p) {
  // A row done has had its page step, whether it was asked or kept.
  return std::min(p.rows, std::max(p.asked + p.KeptTotal(), p.done));
}

JobSteps StepsOf(const JobProgress& p) {
  const std::int64_t pages = RowsAnswered(p);
  if (!p.download) return {.done = pages, .total = p.rows};
  return {.done = pages + p.done, .total = 2 * p.rows};
}

void OutcomeCounts::Add(OutcomeKind kind) {
  // These two counters are kept besides the group count, so a human check is also counted in its
  // group.
  if (kind == OutcomeKind::kHumanCheck) ++humanChecks;
  if (kind == OutcomeKind::kNetworkError || kind == OutcomeKind::kProxyError) ++networkErrors;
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
    case OutcomeGroup::kNone:
      break;
  }
}

Text FormatCounts(const OutcomeCounts& counts) {
  Text text = ConcatTexts("找到 ", std::to_string(counts.found), "，无按钮 ", std::to_string(counts.noButton), "，错误 ",
                          std::to_string(counts.errors), "，人机验证 ", std::to_string(counts.humanChecks), "，限流 ",
                          std::to_string(counts.limited - counts.humanChecks));
  if (counts.notDoi > 0) text = ConcatTexts(std::move(text), "，不是 DOI ", std::to_string(counts.notDoi));
  return text;
}
