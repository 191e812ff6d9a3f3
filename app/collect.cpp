/*
 * Visits the list's rows in order, fetching each DOI's mirror page and writing the link found into
 * column 1. Column 0 holds the DOI, which is appended to baseUrl. The fetching status fills column
 * 1 during the request and is replaced afterwards. Hooks can replace the fetch, report progress
 * and stop the run.
 */
#include "app/collect.h"

#include "http/request.h"
#include "runtime/delay.h"
#include "runtime/report_list.h"
#include "text/markers.h"
#include "text/replace_many.h"

// Pins the header text at 146 characters, so any edit to it must change this check too.
static_assert(kMobileUserAgentHeader.size() == 146);

Bytes FetchMirrorPage(std::string_view url) {
  return RequestPage(url, {.method = 0, .extraHeaders = Text(kMobileUserAgentHeader), .completeHeaders = true});
}

RunSummary CollectLinks(ListModel& list, std::string_view baseUrl, const CollectHooks& hooks) {
  const auto stop = [&] { return hooks.stopRequested && hooks.stopRequested(); };
  RunSummary summary;
  const int count = GetRowCount(list);
  for (int row = 0; row < count; ++row) {
    if (hooks.rowStarted) hooks.rowStarted(row, count);
    // Read before the status overwrites it, so a failed fetch can put the earlier link back.
    const Text before = GetCellText(list, row, 1);
    SetCellText(list, row, 1, kFetchingStatus);
    const Text url = ConcatTexts(baseUrl, GetCellText(list, row, 0));

    const auto started = std::chrono::steady_clock::now();
    const Bytes body = hooks.fetch ? hooks.fetch(url) : FetchMirrorPage(url);
    const auto requestTime = std::chrono::steady_clock::now() - started;

    const Text link = LinkFromPage(body);
    // A request that gives no link (a passing network failure, say) must not
    // wipe a link an earlier run found.
    const bool keepEarlier = link.empty() && !before.empty() && before != kFetchingStatus;
    // A cell still showing the fetching status from an interrupted run counts as empty, so it ends
    // empty rather than keeping the status.
    SetCellText(list, row, 1, keepEarlier ? before : link);

    ++summary.visited;
    if (!link.empty()) ++summary.found;
    if (hooks.rowDone) {
      hooks.rowDone({.row = row, .visited = summary.visited, .total = count, .found = !link.empty(),
                     .requestTime = requestTime});
    }
    // The stop is also checked before the pause, so a stop does not wait out the 8 s. Either early
    // return leaves completed false, even after the last row.
    if (stop()) return summary;
    Delay(kRowPauseMs);
    if (stop()) return summary;
  }
  summary.completed = true;
  return summary;
}
