// The collection run: for every row, the mirror page of its DOI, and the
// download link taken out of the page's download button.
//
// A run is an object with its own cancel token. It works on the rows as they
// stood when it was made and tells its changes through hooks, on the thread
// that runs it; the window runs it on a thread of its own and applies the
// changes on its GUI thread, the batch command runs it on its main thread.
//
//   CollectionRun run(list, MirrorsOf({host}),
//                     {.linkChanged = [&](int row, const Text& link) { SetCellText(list, row, 1, link); }});
//   run.Start();      // a thread of its own
//   run.Cancel();     // from any thread: the request in flight and the pause end at once
//   run.Wait();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>
#include <functional>
#include <string_view>
#include <thread>

#include "harvest/harvest_list.h"
#include "harvest/outcome.h"
#include "harvest/page_link.h"
#include "harvest/visit.h"
#include "http/request.h"
#include "runtime/bytes.h"
#include "runtime/cancel.h"
#include "runtime/delay.h"
#include "runtime/fetching_status.h"
#include "runtime/text.h"

// The extra header block of every request: one line, no line end.
inline constexpr std::string_view kMobileUserAgentHeader =
    "User-Agent: Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/96.0.4664.45 Mobile Safari/537.36";
// The pause after every row, the last one included.
inline constexpr int kRowPauseMs = 8000;

// How long one mirror page may take and how large it may be. A mirror that
// trickles its page or sends gigabytes must not hold a run for days or eat
// the machine's memory; a real page comes in well within these.
struct MirrorRequestLimits {
  std::chrono::milliseconds deadline;   // from the request's start to its last body byte
  LowSpeedFloor lowSpeed;               // once the headers are in
  std::uint64_t maxBodyBytes;
};
inline constexpr MirrorRequestLimits kMirrorRequestLimits = {
    .deadline = std::chrono::minutes(2),
    // 1 KiB/s over 30 s: far below any working connection, far above a trickle.
    .lowSpeed = {.bytesPerSecond = 1024, .window = std::chrono::seconds(30)},
    .maxBodyBytes = 32u << 20,
};

// The mirror page of one URL: a GET with kMobileUserAgentHeader as the
// header block and header completion on, bounded by limits, everything else
// left at its default. Blocks until the body is read or the request fails
// (body "", error set: ERROR_INTERNET_TIMEOUT past the deadline or below the
// floor, ERROR_INTERNET_BODY_TOO_LARGE past the size, ERROR_INTERNET_PROXY_*
// when the proxy failed); a cancelled token ends it at once. The request
// goes through proxy (http/proxy.h; by default the environment's).
//   FetchedPage page = FetchMirrorPage("http://127.0.0.1:8080/10.1/x", &token);
FetchedPage FetchMirrorPage(std::string_view url, CancelToken* cancel = nullptr,
                            const MirrorRequestLimits& limits = kMirrorRequestLimits, const ProxySetting& proxy = {});

// What one row of a run gave.
struct RowResult {
  int row = 0;        // 0-based index in the list
  int visited = 0;    // rows done so far in this run, this one included
  int total = 0;      // rows the run visits
  bool found = false; // the page gave a link
  std::chrono::steady_clock::duration requestTime{};
  RowOutcome outcome = {};
};

struct RunSummary {
  int visited = 0;         // rows that got a result
  int found = 0;           // of them, rows whose page gave a link
  bool completed = false;  // every row was visited and the run was not cancelled
  // The run stopped at a hold (see CollectHooks::holding): the question.
  Text heldAt = {};
};

// What a run tells as it goes, on the thread that runs it. Per row, in this
// order: rowStarted, linkChanged (kFetchingStatus), waiting (while a
// limiting mirror is waited for), linkChanged (the cell's new content),
// rowDone; at the end, finished, once. Every member may be empty.
struct CollectHooks {
  std::function<void(int row, int total)> rowStarted = {};
  std::function<void(int row, const Text& linkCell)> linkChanged = {};
  // Once a second of a wait: the row, the mirror and the seconds left.
  std::function<void(int row, std::string_view host, int secondsLeft)> waiting = {};
  std::function<void(const RowResult&)> rowDone = {};
  // After kHoldAfterRows rows in a row that CountsTowardHold: the run waits
  // until AnswerHold (or the cancel) and then goes on or ends. Empty: the
  // run ends there (RunSummary::heldAt says so).
  std::function<void(const Text& question)> holding = {};
  std::function<void(const RunSummary&)> finished = {};
};

// How a run reaches the mirror and pauses; empty members take the real ones.
struct CollectSeams {
  // Empty: FetchMirrorPage(url, &token).
  std::function<FetchedPage(std::string_view url, CancelToken& token)> fetch = {};
  // Empty: Delay(token, ms) (runtime/delay.h).
  DelayFunction delay = {};
};

class CollectionRun {
 public:
  // The run over rows (the list as it stands now; the count is taken here):
  // for each row in order, the link cell shows kFetchingStatus, the row is
  // visited on the mirrors in order (VisitRow: MirrorPageUrl of each base
  // URL and the DOI), the link cell gets the link, and a pause of kRowPauseMs
  // follows, the last row included. A row without a link leaves a link an
  // earlier run found in its cell; a row that never had one ends empty.
  // Rows appended to the caller's list meanwhile are not visited.
  // visit, when given, names the rows to visit instead (0-based, in that
  // order; rows outside the list are skipped): the run's total counts only
  // them, and every one gets its request and its pause.
  CollectionRun(HarvestList rows, std::vector<Mirror> mirrors, CollectHooks hooks = {}, CollectSeams seams = {},
                std::optional<std::vector<int>> visit = std::nullopt);
  // Cancels the run and waits for its thread.
  ~CollectionRun();
  CollectionRun(const CollectionRun&) = delete;
  CollectionRun& operator=(const CollectionRun&) = delete;

  // Runs on a thread of its own and returns at once. Once per run, and not
  // together with Execute.
  void Start();
  // Runs on the calling thread; returns when the run has ended.
  RunSummary Execute();
  // Ends the run from any thread: the request in flight is aborted and the
  // pause ends at once; the row under way ends as a failed request would.
  void Cancel() { token_.Cancel(); }
  // Blocks until the thread of Start has ended; at once when there is none.
  void Wait();
  // The answer to the holding question, from any thread: go on (the count
  // starts again) or end the run.
  void AnswerHold(bool goOn);

  CancelToken& token() { return token_; }

 private:
  RunSummary Loop();

  // Blocks until AnswerHold or the cancel; true to go on.
  bool AwaitHoldAnswer();

  const HarvestList rows_;
  const std::vector<int> visit_;
  const std::vector<Mirror> mirrors_;
  const CollectHooks hooks_;
  const CollectSeams seams_;
  CancelToken token_;
  std::mutex holdMutex_;
  std::condition_variable holdAnswered_;
  std::optional<bool> holdAnswer_;
  std::thread thread_;
};

// The rows whose link cell is empty, in order: what a run over the rows
// not collected yet visits. Rows {("a", "L"), ("b", "")} give {1}.
std::vector<int> RowsWithoutLink(const HarvestList& list);

// A run on the calling thread over list, whose link cells and outcomes it
// writes as it goes; the hooks are told as for CollectionRun (linkChanged
// and rowDone after the row was written). For the batch command and tests.
RunSummary CollectLinks(HarvestList& list, std::vector<Mirror> mirrors, const CollectHooks& hooks = {},
                        CollectSeams seams = {});
