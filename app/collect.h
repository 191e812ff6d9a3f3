// The collection run: for every row, the mirror page of its DOI, and the
// download link taken out of the page's download button.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "harvest/page_link.h"
#include "runtime/bytes.h"
#include "runtime/text.h"

class ListModel;

// The extra header block of every request: one line, no line end.
inline constexpr std::string_view kMobileUserAgentHeader =
    "User-Agent: Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/96.0.4664.45 Mobile Safari/537.36";
// What a row's link cell shows while the run requests its page. It is a
// status, never a link: the export treats such a row as not collected.
inline constexpr std::string_view kFetchingStatus = "正在获取中";
// The pause after every row, the last one included.
inline constexpr int kRowPauseMs = 8000;

// The mirror page of one URL: a GET with kMobileUserAgentHeader as the
// header block and header completion on, everything else left at its
// default. Blocks until the body is read or the request fails ("").
Bytes FetchMirrorPage(std::string_view url);

// What one row of a run gave.
struct RowResult {
  int row = 0;        // 0-based index in the list
  int visited = 0;    // rows done so far in this run, this one included
  int total = 0;      // rows the run visits
  bool found = false; // the page gave a link
  std::chrono::steady_clock::duration requestTime{};
};

// How a run reaches the mirror and reports; every member may be empty.
struct CollectHooks {
  // Fetches a page; empty: FetchMirrorPage on the calling thread.
  std::function<Bytes(std::string_view url)> fetch = {};
  // Told before each row's request: the row and the rows the run visits.
  std::function<void(int row, int total)> rowStarted = {};
  // Told after each row has its result, before the pause.
  std::function<void(const RowResult&)> rowDone = {};
  // Asked after each row's result and after each pause; true ends the run.
  std::function<bool()> stopRequested = {};
};

struct RunSummary {
  int visited = 0;         // rows that got a result
  int found = 0;           // of them, rows whose page gave a link
  bool completed = false;  // every row was visited and the run was not stopped
};

// The run over the rows the list holds now (the count is read once): for
// each row in order, the link cell shows kFetchingStatus, the page of
// baseUrl + DOI (plain concatenation) is fetched, the link cell gets the
// page's link, and Delay(kRowPauseMs) follows, the last row included. A
// page without a link leaves a link an earlier run found in its cell; a row
// that never had one ends empty. Rows appended meanwhile are not visited.
RunSummary CollectLinks(ListModel& list, std::string_view baseUrl, const CollectHooks& hooks = {});
