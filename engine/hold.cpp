/*
 * Counts failures that come in a row, gives the growing wait before a retry, and builds the texts
 * a job shows when it holds. HoldCounter::Count keeps the run, and both Add overloads feed it.
 * HoldWait reads a fixed table of minutes. HoldQuestion and FileHoldQuestion build their text from
 * LastOf and ThroughProxy.
 */
#include "engine/hold.h"

#include <array>
#include <string>

#include "engine/progress.h"

namespace {

// "…（最近一次：REASON）", or "…（最近一次：REASON；经代理 PROXY）".
Text LastOf(std::string_view lastReason, std::string_view proxy) {
  Text text = ConcatTexts("（最近一次：", lastReason);
  if (!proxy.empty()) text = ConcatTexts(std::move(text), "；经代理 ", proxy);
  return ConcatTexts(std::move(text), "）");
}

// "经代理 127.0.0.1:3128 ": when the proxy is what fails, it is the subject.
Text ThroughProxy(std::string_view proxy) {
  const std::size_t schemeEnd = proxy.find("://");
  return ConcatTexts("经代理 ", schemeEnd == std::string_view::npos ? proxy : proxy.substr(schemeEnd + 3), " ");
}

}  // namespace

bool HoldCounter::Count(bool counts) {
  // A counting outcome extends the run and any other resets it to 0. With holdAfter_ 0 this never
  // returns true.
  inARow_ = counts ? inARow_ + 1 : 0;
  return holdAfter_ > 0 && inARow_ >= holdAfter_;
}

bool HoldCounter::Add(OutcomeKind kind) {
  // Returning before Count leaves the run as it was, so a row without a DOI neither extends it nor
  // breaks it.
  if (kind == OutcomeKind::kNotDoi) return false;
  return Count(CountsTowardHold(kind));
}

bool HoldCounter::Add(FileKind kind) { return Count(FileCountsTowardHold(kind)); }

std::chrono::minutes HoldWait(int waitsBefore) {
  static constexpr std::array<int, 5> kMinutes = {5, 10, 20, 40, 60};
  const std::size_t at = waitsBefore < 0 ? 0 : static_cast<std::size_t>(waitsBefore);
  // Negative counts read as 0 and anything past the end reads the last entry: 2 gives 20 minutes,
  // and 9 clamps to index 4, giving 60.
  return std::chrono::minutes(kMinutes[std::min(at, kMinutes.size() - 1)]);
}

Text HoldQuestion(int inARow, std::string_view lastReason, std::string_view proxy, bool proxyFailed) {
  if (proxyFailed && !proxy.empty()) {
    // LastOf gets no proxy here, since the proxy already leads the sentence and would otherwise be
    // named twice.
    return ConcatTexts(ThroughProxy(proxy), "连续 ", std::to_string(inARow), " 行无法访问", LastOf(lastReason, {}));
  }
  return ConcatTexts("镜像连续 ", std::to_string(inARow), " 行无法访问", LastOf(lastReason, proxy));
}

Text FileHoldQuestion(int inARow, std::string_view lastReason, std::string_view proxy, bool proxyFailed) {
  if (proxyFailed && !proxy.empty()) {
    return ConcatTexts(ThroughProxy(proxy), "连续 ", std::to_string(inARow), " 个文件下载失败",
                       LastOf(lastReason, {}));
  }
  return ConcatTexts("连续 ", std::to_string(inARow), " 个文件下载失败", LastOf(lastReason, proxy));
}

Text HoldWaitText(std::string_view question, int secondsLeft) {
  return ConcatTexts(question, "；", FormatDuration(std::chrono::seconds(secondsLeft)), " 后自动重试");
}
