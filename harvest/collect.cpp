/*
 * Runs a collection over a list's rows. FetchMirrorPage makes each mirror request. CollectionRun
 * fixes the rows to visit when it is made, then loops over them, asking VisitRow for each link and
 * reporting through its hooks. The loop shares only the cancel token and the hold answer with
 * other threads; the answer passes under holdMutex_ and is signalled through holdAnswered_.
 * CollectLinks wraps a run so its results land in the caller's list.
 */
#include "harvest/collect.h"

#include <utility>

#include "http/request.h"

static_assert(kMobileUserAgentHeader.size() == 146);

FetchedPage FetchMirrorPage(std::string_view url, CancelToken* cancel, const MirrorRequestLimits& limits,
                            const ProxySetting& proxy) {
  FetchedPage page;
  RequestFailure failure;
  page.body = RequestPage(url, {.method = 0,
                                .extraHeaders = Text(kMobileUserAgentHeader),
                                .returnedHeaders = &page.headers,
                                .completeHeaders = true,
                                .cancel = cancel,
                                .deadline = limits.deadline,
                                .lowSpeed = limits.lowSpeed,
                                .maxBodyBytes = limits.maxBodyBytes,
                                .failure = &failure,
                                .finalUrl = &page.finalUrl,
                                .proxySetting = proxy});
  // Only the failure's error code is kept; the body is whatever RequestPage returned.
  page.error = failure.error;
  return page;
}

namespace {

// The given rows keep their order and their duplicates; out-of-range ones are dropped. Over four
// rows, {3, -1, 0, 9, 3} gives {3, 0, 3}.
std::vector<int> VisitOrder(const HarvestList& rows, std::optional<std::vector<int>> visit) {
  std::vector<int> order;
  if (!visit) {
    order.resize(rows.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    return order;
  }
  for (int row : *visit) {
    if (row >= 0 && row < GetRowCount(rows)) order.push_back(row);
  }
  return order;
}

}  // namespace

std::vector<int> RowsWithoutLink(const HarvestList& list) {
  std::vector<int> rows;
  for (int row = 0; row < GetRowCount(list); ++row) {
    // A cell holding kFetchingStatus is not empty, so its row is not listed.
    if (CellText(list, row, 1).empty()) rows.push_back(row);
  }
  return rows;
}

// visit_ is built from rows_, so rows_ must stay declared before visit_ in the class.
CollectionRun::CollectionRun(HarvestList rows, std::vector<Mirror> mirrors, CollectHooks hooks, CollectSeams seams,
                             std::optional<std::vector<int>> visit)
    : rows_(std::move(rows)),
      visit_(VisitOrder(rows_, std::move(visit))),
      mirrors_(std::move(mirrors)),
      hooks_(std::move(hooks)),
      seams_(std::move(seams)) {}

CollectionRun::~CollectionRun() {
  // Cancelling first makes a request, pause or hold wait end now, so the join does not sit out the
  // whole run.
  Cancel();
  Wait();
}

void CollectionRun::Start() {
  // Assigning over a thread that is still joinable terminates the process, so Start runs once per
  // run.
  thread_ = std::thread([this] { Loop(); });
}

RunSummary CollectionRun::Execute() { return Loop(); }

void CollectionRun::Wait() {
  if (thread_.joinable()) thread_.join();
}

void CollectionRun::AnswerHold(bool goOn) {
  {
    std::lock_guard lock(holdMutex_);
    // An answer given before the wait begins is kept, and that wait takes it at once.
    holdAnswer_ = goOn;
  }
  holdAnswered_.notify_all();
}

bool CollectionRun::AwaitHoldAnswer() {
  // Without this wake-up, a Cancel from another thread would leave the waiter asleep until an
  // answer came.
  const CancelToken::WakeId wake = token_.OnCancel([this] {
    // Taking the lock orders the wake-up after the waiter's check.
    std::lock_guard lock(holdMutex_);
    holdAnswered_.notify_all();
  });
  bool goOn = false;
  {
    std::unique_lock lock(holdMutex_);
    holdAnswered_.wait(lock, [this] { return holdAnswer_.has_value() || token_.IsCancelled(); });
    // A cancel outweighs a yes.
    goOn = holdAnswer_.value_or(false) && !token_.IsCancelled();
    // Clearing the answer makes the next hold wait for a fresh one.
    holdAnswer_.reset();
  }
  token_.RemoveOnCancel(wake);
  return goOn;
}

RunSummary CollectionRun::Loop() {
  RunSummary summary;
  const int count = static_cast<int>(visit_.size());
  const auto tell = [this](int row, const Text& cell) {
    if (hooks_.linkChanged) hooks_.linkChanged(row, cell);
  };
  const Text fetching(kFetchingStatus);
  HoldCounter hold(kHoldAfterRows);
  for (int step = 0; step < count && !token_.IsCancelled(); ++step) {
    const int row = visit_[static_cast<std::size_t>(step)];
    if (hooks_.rowStarted) hooks_.rowStarted(row, count);
    tell(row, fetching);

    const auto started = std::chrono::steady_clock::now();
    const VisitSeams visitSeams{
        .fetch = seams_.fetch ? seams_.fetch
                              : [](std::string_view url, CancelToken& token) { return FetchMirrorPage(url, &token); },
        .delay = seams_.delay ? seams_.delay : DelayFunction([](CancelToken& token, int ms) { return Delay(token, ms); }),
        .countdown =
            [this, row](std::string_view host, int secondsLeft) {
              if (hooks_.waiting) hooks_.waiting(row, host, secondsLeft);
            },
    };
    RowVisit visit = VisitRow(CellText(rows_, row, 0), mirrors_, token_, visitSeams);
    const auto requestTime = std::chrono::steady_clock::now() - started;

    // A row that gives no link (a passing network failure, say) must not
    // wipe a link an earlier run found.
    const std::string_view before = CellText(rows_, row, 1);
    // If the visit gives "" and the cell held "L", "L" is told again. A cell that held only
    // kFetchingStatus is not kept as a link.
    const bool keepEarlier = visit.link.empty() && !before.empty() && before != kFetchingStatus;
    tell(row, keepEarlier ? Text(before) : visit.link);

    ++summary.visited;
    const bool found = !visit.link.empty();
    if (found) ++summary.found;
    const bool holdNow = hold.Add(CountsTowardHold(visit.outcome.kind));
    // The reason is copied now because the outcome is moved into rowDone below.
    const Text lastReason = visit.outcome.reason;
    if (hooks_.rowDone) {
      hooks_.rowDone({.row = row, .visited = summary.visited, .total = count, .found = found,
                      .requestTime = requestTime, .outcome = std::move(visit.outcome)});
    }
    // A cancel during rowDone skips the hold and the pause.
    if (token_.IsCancelled()) break;
    if (holdNow) {
      const Text question = HoldQuestion(lastReason);
      // With no holding hook, a run that reaches a hold ends there.
      if (!hooks_.holding) {
        summary.heldAt = question;
        break;
      }
      hooks_.holding(question);
      if (!AwaitHoldAnswer()) {
        summary.heldAt = question;
        break;
      }
      hold.Reset();
    }
    // The pause follows the last row too. If the delay was cut short, the run ends uncompleted.
    const bool paused = visitSeams.delay(token_, kRowPauseMs);
    if (!paused || token_.IsCancelled()) break;
    if (step == count - 1) summary.completed = true;
  }
  // A run with no rows to visit counts as completed. Every exit from the loop reaches finished,
  // once.
  if (count == 0) summary.completed = true;
  if (hooks_.finished) hooks_.finished(summary);
  return summary;
}

RunSummary CollectLinks(HarvestList& list, std::vector<Mirror> mirrors, const CollectHooks& hooks, CollectSeams seams) {
  CollectHooks own = hooks;
  own.linkChanged = [&list, &hooks](int row, const Text& cell) {
    SetCellText(list, row, 1, cell);
    if (hooks.linkChanged) hooks.linkChanged(row, cell);
  };
  own.rowDone = [&list, &hooks](const RowResult& result) {
    if (result.row >= 0 && result.row < GetRowCount(list)) {
      list.rows[static_cast<std::size_t>(result.row)].outcome = result.outcome;
    }
    if (hooks.rowDone) hooks.rowDone(result);
  };
  // The run works on a copy of list; the wrapped hooks write each change back into list. The
  // references they capture stay valid because Execute returns before CollectLinks does.
  CollectionRun run(list, std::move(mirrors), std::move(own), std::move(seams));
  return run.Execute();
}
