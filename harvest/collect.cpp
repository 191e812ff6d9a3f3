#include "harvest/collect.h"

#include <utility>

#include "http/request.h"
#include "text/markers.h"
#include "text/replace_many.h"

static_assert(kMobileUserAgentHeader.size() == 146);
static_assert(kLinkLeftMarker.size() == 24);
static_assert(kLinkRightMarker.size() == 15);

Text LinkFromPage(std::string_view body) {
  const Text page = ReplaceMany(BytesToText(body), {.search1 = "\\"});
  return TextBetween(page, kLinkLeftMarker, kLinkRightMarker, 0, false);
}

Bytes FetchMirrorPage(std::string_view url, CancelToken* cancel) {
  return RequestPage(url, {.method = 0,
                           .extraHeaders = Text(kMobileUserAgentHeader),
                           .completeHeaders = true,
                           .cancel = cancel});
}

CollectionRun::CollectionRun(HarvestList rows, Text baseUrl, CollectHooks hooks, CollectSeams seams)
    : rows_(std::move(rows)), baseUrl_(std::move(baseUrl)), hooks_(std::move(hooks)), seams_(std::move(seams)) {}

CollectionRun::~CollectionRun() {
  Cancel();
  Wait();
}

void CollectionRun::Start() {
  thread_ = std::thread([this] { Loop(); });
}

RunSummary CollectionRun::Execute() { return Loop(); }

void CollectionRun::Wait() {
  if (thread_.joinable()) thread_.join();
}

RunSummary CollectionRun::Loop() {
  RunSummary summary;
  const int count = GetRowCount(rows_);
  const auto tell = [this](int row, const Text& cell) {
    if (hooks_.linkChanged) hooks_.linkChanged(row, cell);
  };
  const Text fetching(kFetchingStatus);
  for (int row = 0; row < count && !token_.IsCancelled(); ++row) {
    if (hooks_.rowStarted) hooks_.rowStarted(row, count);
    tell(row, fetching);
    const Text url = ConcatTexts(baseUrl_, CellText(rows_, row, 0));

    const auto started = std::chrono::steady_clock::now();
    const Bytes body = seams_.fetch ? seams_.fetch(url, token_) : FetchMirrorPage(url, &token_);
    const auto requestTime = std::chrono::steady_clock::now() - started;

    const Text link = LinkFromPage(body);
    // A request that gives no link (a passing network failure, say) must not
    // wipe a link an earlier run found.
    const std::string_view before = CellText(rows_, row, 1);
    const bool keepEarlier = link.empty() && !before.empty() && before != kFetchingStatus;
    tell(row, keepEarlier ? Text(before) : link);

    ++summary.visited;
    if (!link.empty()) ++summary.found;
    if (hooks_.rowDone) {
      hooks_.rowDone({.row = row, .visited = summary.visited, .total = count, .found = !link.empty(),
                      .requestTime = requestTime});
    }
    if (token_.IsCancelled()) break;
    const bool paused = seams_.delay ? seams_.delay(token_, kRowPauseMs) : Delay(token_, kRowPauseMs);
    if (!paused || token_.IsCancelled()) break;
    if (row == count - 1) summary.completed = true;
  }
  if (count == 0) summary.completed = true;
  if (hooks_.finished) hooks_.finished(summary);
  return summary;
}

RunSummary CollectLinks(HarvestList& list, std::string_view baseUrl, const CollectHooks& hooks, CollectSeams seams) {
  CollectHooks own = hooks;
  own.linkChanged = [&list, &hooks](int row, const Text& cell) {
    SetCellText(list, row, 1, cell);
    if (hooks.linkChanged) hooks.linkChanged(row, cell);
  };
  CollectionRun run(list, Text(baseUrl), std::move(own), std::move(seams));
  return run.Execute();
}
