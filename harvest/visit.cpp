#include "harvest/visit.h"

#include <algorithm>
#include <string>

namespace {

Outcome Stopped() { return {.kind = OutcomeKind::kStopped, .reason = "已停止"}; }

// Waits seconds on the token in steps of a second, telling the countdown
// before each step. False when the token was cancelled.
bool WaitCountingDown(std::chrono::seconds wait, std::string_view host, CancelToken& token,
                      const VisitSeams& seams) {
  for (auto left = wait.count(); left > 0; --left) {
    if (seams.countdown) seams.countdown(host, static_cast<int>(left));
    const bool waited = seams.delay ? seams.delay(token, 1000) : token.WaitFor(std::chrono::seconds(1));
    if (!waited) return false;
  }
  return !token.IsCancelled();
}

}  // namespace

RowVisit VisitRow(std::string_view doi, const std::vector<Mirror>& mirrors, CancelToken& token,
                  const VisitSeams& seams) {
  RowVisit visit;
  for (const Mirror& mirror : mirrors) {
    const Text url = ConcatTexts(mirror.baseUrl, doi);
    const auto ask = [&] {
      visit.requestedAt = std::chrono::system_clock::now();
      const FetchedPage page = seams.fetch(url, token);
      visit.host = mirror.host;
      Outcome outcome = ClassifyAnswer({.headers = page.headers, .error = page.error, .body = page.body});
      if (token.IsCancelled()) outcome = Stopped();
      return std::make_pair(std::move(outcome), page.headers);
    };
    auto [outcome, headers] = ask();
    if (outcome.kind == OutcomeKind::kLimited) {
      const auto wait = RetryAfterDelay(headers, std::chrono::system_clock::now()).value_or(kDefaultRetryWait);
      if (!WaitCountingDown(wait, mirror.host, token, seams)) {
        visit.outcome = Stopped();
        return visit;
      }
      outcome = ask().first;
    }
    visit.outcome = std::move(outcome);
    if (!TriesNextMirror(visit.outcome.kind)) break;
  }
  return visit;
}

bool HoldCounter::Add(OutcomeKind kind) {
  inARow_ = CountsTowardHold(kind) ? inARow_ + 1 : 0;
  return inARow_ >= kHoldAfterRows;
}

Text HoldQuestion(std::string_view lastReason) {
  return ConcatTexts("镜像连续 ", std::to_string(kHoldAfterRows), " 行无法访问（最近一次：", lastReason, "）");
}
