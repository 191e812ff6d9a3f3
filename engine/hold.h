// When a job holds, what it asks then, and how long it waits before it tries
// again by itself when told to go on alone.
//
// A job holds once kHoldAfterRows pages (or files) in a row failed as if
// their server were gone. Left alone, it waits HoldWait(n) before its next
// try, n the waits since the last success: 5, 10, 20, 40, then 60 minutes;
// a try that fails holds again at once, with the next wait.
//
//   HoldCounter pages;
//   if (pages.Add(OutcomeKind::kNetworkError)) ...   // true on the fifth in a row
//   HoldWait(0) == 5min; HoldWait(9) == 60min
#pragma once

#include <chrono>
#include <string_view>

#include "domain/outcome.h"
#include "runtime/text.h"

// Pages (or files) in a row that fail as if their server were gone before
// a job holds, unless told otherwise.
inline constexpr int kHoldAfterRows = 5;

// Counts the pages (or files) in a row that fail as if their server were
// gone (CountsTowardHold, FileCountsTowardHold); a job holds once holdAfter
// come in a row (0: never). A row without a DOI asked nothing: it neither
// counts nor breaks the count.
class HoldCounter {
 public:
  explicit HoldCounter(int holdAfter = kHoldAfterRows) : holdAfter_(holdAfter) {}
  // Notes what the latest gave; true when the job should hold now.
  bool Add(OutcomeKind kind);
  bool Add(FileKind kind);
  // After the user chose to go on: counting starts again.
  void Reset() { inARow_ = 0; }
  // After a wait: the next failure holds again at once.
  void Rearm() { inARow_ = holdAfter_ > 0 ? holdAfter_ - 1 : 0; }
  int inARow() const { return inARow_; }

 private:
  bool Count(bool counts);
  int holdAfter_;
  int inARow_ = 0;
};

// The wait before the next try after a hold, waitsBefore the waits since
// the last success: 5, 10, 20, 40 minutes, then 60 from the fifth on.
std::chrono::minutes HoldWait(int waitsBefore);

// The hold questions: "镜像连续 N 行无法访问（最近一次：REASON）" and
// "连续 N 个文件下载失败（最近一次：REASON）"; with the proxy the last request
// went through (ProxyShownName), "…（最近一次：REASON；经代理 http://127.0.0.1:3128）";
// when that was a proxy error (proxyFailed), the proxy is what cannot be
// reached: "经代理 127.0.0.1:3128 连续 N 行无法访问（最近一次：REASON）".
Text HoldQuestion(int inARow, std::string_view lastReason, std::string_view proxy = {}, bool proxyFailed = false);
Text FileHoldQuestion(int inARow, std::string_view lastReason, std::string_view proxy = {},
                      bool proxyFailed = false);

// What a front end shows while a job waits after a hold:
// "镜像连续 5 行无法访问（…）；4:59 后自动重试".
Text HoldWaitText(std::string_view question, int secondsLeft);
