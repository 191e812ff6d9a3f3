// The collection run: for every row, the mirror page of its DOI, and the
// download link taken out of the page's download button.
//
// A run is an object with its own cancel token. It works on the rows as they
// stood when it was made and tells its changes through hooks, on the thread
// that runs it; the window runs it on a thread of its own and applies the
// changes on its GUI thread, the batch command runs it on its main thread.
//
//   CollectionRun run(list, MirrorBaseUrl(host),
//                     {.linkChanged = [&](int row, const Text& link) { SetCellText(list, row, 1, link); }});
//   run.Start();      // a thread of its own
//   run.Cancel();     // from any thread: the request in flight and the pause end at once
//   run.Wait();
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "harvest/harvest_list.h"
#include "runtime/bytes.h"
#include "runtime/cancel.h"
#include "runtime/delay.h"
#include "runtime/text.h"

// The extra header block of every request: one line, no line end.
inline constexpr std::string_view kMobileUserAgentHeader =
    "User-Agent: Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/96.0.4664.45 Mobile Safari/537.36";
// What a row's link cell shows while the run requests its page. It is a
// status, never a link: the export treats such a row as not collected.
inline constexpr std::string_view kFetchingStatus = "正在获取中";
// What surrounds the link in the page's download button.
inline constexpr std::string_view kLinkLeftMarker = "onclick=\"location.href='";
inline constexpr std::string_view kLinkRightMarker = "?download=true'";
// The pause after every row, the last one included.
inline constexpr int kRowPauseMs = 8000;

// The download link in a page body: the bytes up to the first NUL, every
// backslash removed, then the text between the two markers (exact case);
// "" when either marker is missing.
// LinkFromPage("<a onclick=\"location.href='https:\\/\\/h\\/f.pdf?download=true'\">") == "https://h/f.pdf".
Text LinkFromPage(std::string_view body);

// The mirror page of one URL: a GET with kMobileUserAgentHeader as the
// header block and header completion on, everything else left at its
// default. Blocks until the body is read or the request fails (""); a
// cancelled token ends it at once ("").
Bytes FetchMirrorPage(std::string_view url, CancelToken* cancel = nullptr);

// What one row of a run gave.
struct RowResult {
  int row = 0;        // 0-based index in the list
  int visited = 0;    // rows done so far in this run, this one included
  int total = 0;      // rows the run visits
  bool found = false; // the page gave a link
  std::chrono::steady_clock::duration requestTime{};
};

struct RunSummary {
  int visited = 0;         // rows that got a result
  int found = 0;           // of them, rows whose page gave a link
  bool completed = false;  // every row was visited and the run was not cancelled
};

// What a run tells as it goes, on the thread that runs it. Per row, in this
// order: rowStarted, linkChanged (kFetchingStatus), linkChanged (the cell's
// new content), rowDone; at the end, finished, once. Every member may be
// empty.
struct CollectHooks {
  std::function<void(int row, int total)> rowStarted = {};
  std::function<void(int row, const Text& linkCell)> linkChanged = {};
  std::function<void(const RowResult&)> rowDone = {};
  std::function<void(const RunSummary&)> finished = {};
};

// How a run reaches the mirror and pauses; empty members take the real ones.
struct CollectSeams {
  // Empty: FetchMirrorPage(url, &token).
  std::function<Bytes(std::string_view url, CancelToken& token)> fetch = {};
  // Empty: Delay(token, ms) (runtime/delay.h).
  DelayFunction delay = {};
};

class CollectionRun {
 public:
  // The run over rows (the list as it stands now; the count is taken here):
  // for each row in order, the link cell shows kFetchingStatus, the page of
  // baseUrl + DOI (plain concatenation) is fetched, the link cell gets the
  // page's link, and a pause of kRowPauseMs follows, the last row included.
  // A page without a link leaves a link an earlier run found in its cell; a
  // row that never had one ends empty. Rows appended to the caller's list
  // meanwhile are not visited.
  CollectionRun(HarvestList rows, Text baseUrl, CollectHooks hooks = {}, CollectSeams seams = {});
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

  CancelToken& token() { return token_; }

 private:
  RunSummary Loop();

  const HarvestList rows_;
  const Text baseUrl_;
  const CollectHooks hooks_;
  const CollectSeams seams_;
  CancelToken token_;
  std::thread thread_;
};

// A run on the calling thread over list, whose link cells it writes as it
// goes; the hooks are told as for CollectionRun (linkChanged after the cell
// was written). For the batch command and tests.
RunSummary CollectLinks(HarvestList& list, std::string_view baseUrl, const CollectHooks& hooks = {},
                        CollectSeams seams = {});
