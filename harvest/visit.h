// One row's visit to the mirrors: the request, the wait a limiting mirror
// asks for, and the fall back to the next mirror.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "harvest/outcome.h"
#include "runtime/bytes.h"
#include "runtime/cancel.h"
#include "runtime/text.h"

// What one request to a mirror gave.
struct FetchedPage {
  Bytes body;
  Text headers;             // the final response's status and header lines; "" when none came
  std::uint32_t error = 0;  // the request layer's error; 0 when answered
  Text finalUrl = {};       // the URL that answered, after redirects; "" when none did
};

// One mirror: the host as the user set it, and the prefix of its URLs.
struct Mirror {
  Text host;
  Text baseUrl;
};
// The mirror of a host setting: MirrorOf("127.0.0.1:8080").baseUrl == "http://127.0.0.1:8080/".
Mirror MirrorOf(std::string_view host);
std::vector<Mirror> MirrorsOf(const TextList& hosts);

struct VisitSeams {
  // Requests one URL; required.
  std::function<FetchedPage(std::string_view url, CancelToken& token)> fetch = {};
  // Waits ms on the token, false when it was cancelled; empty: token.WaitFor.
  std::function<bool(CancelToken& token, int ms)> delay = {};
  // Told once a second while a limiting mirror is waited for: the host and
  // the seconds left. May be empty.
  std::function<void(std::string_view host, int secondsLeft)> countdown = {};
};

// What became of one row, and its link when the outcome is kFound.
struct RowVisit {
  RowOutcome outcome;
  Text link;
};

// Visits one row: the first mirror is asked for MirrorPageUrl(baseUrl, doi). A limit
// (RetryAfterDelay) is waited for in steps of a second and the same mirror
// asked once more. While the outcome is one that TriesNextMirror, the next
// mirror is asked at once; the first other outcome (a link, or a page
// without a button) ends the visit. A cancelled token ends it as kStopped.
// No pause: the run pauses once after the row.
//   VisitRow("10.1/x", {{"a", "http://a/"}, {"b", "http://b/"}}, token, {.fetch = ...})
RowVisit VisitRow(std::string_view doi, const std::vector<Mirror>& mirrors, CancelToken& token,
                  const VisitSeams& seams);

// Counts the rows (or files) in a row that failed as a gone server would
// (CountsTowardHold, FileCountsTowardHold); a run holds at the limit:
// kHoldAfterRows for pages, kHoldAfterFiles for files. A row without a DOI
// asked nothing and is not noted at all.
//   HoldCounter hold(kHoldAfterRows);
//   if (hold.Add(CountsTowardHold(outcome.kind))) Ask();
inline constexpr int kHoldAfterRows = 5;
class HoldCounter {
 public:
  explicit HoldCounter(int limit) : limit_(limit) {}
  // Notes one more: whether it counts toward the hold (anything else starts
  // the count again). True when the run should hold now.
  bool Add(bool counts);
  // After the user chose to go on: counting starts again.
  void Reset() { inARow_ = 0; }

 private:
  int limit_;
  int inARow_ = 0;
};

// "镜像连续 5 行无法访问（最近一次：reason）"; with the proxy the requests
// went through (ProxyShownName, http/proxy.h), "…（最近一次：reason；经代理
// http://127.0.0.1:3128）".
Text HoldQuestion(std::string_view lastReason, std::string_view proxy = {});
