/*
 * Carries one row through the mirror list: each mirror's page is fetched through seams.fetch,
 * classified, and on a limit waited for and asked once more; the outcome then decides whether the
 * next mirror is tried. The outcome keeps the host, URL and time of the last request made, while
 * settle copies only kind, reason and link from the classified answer. A cancelled token turns any
 * answer into kStopped, and a cancel during the wait returns at once. HoldCounter and HoldQuestion
 * serve the run around visits: counting failures in a row and phrasing the question shown at the
 * hold.
 */
#include "harvest/visit.h"

#include <algorithm>
#include <string>

#include "harvest/mirror.h"

namespace {

Outcome Stopped() { return {.kind = OutcomeKind::kStopped, .reason = "已停止"}; }

// Waits seconds on the token in steps of a second, telling the countdown
// before each step. False when the token was cancelled.
bool WaitCountingDown(std::chrono::seconds wait, std::string_view host, CancelToken& token,
                      const VisitSeams& seams) {
  // One countdown and one one-second wait per second left: a 3 s wait tells 3, 2, 1; zero or less
  // skips the loop.
  for (auto left = wait.count(); left > 0; --left) {
    if (seams.countdown) seams.countdown(host, static_cast<int>(left));
    const bool waited = seams.delay ? seams.delay(token, 1000) : token.WaitFor(std::chrono::seconds(1));
    if (!waited) return false;
  }
  // Checked after the loop too, so a zero wait on a cancelled token still gives false.
  return !token.IsCancelled();
}

}  // namespace

Mirror MirrorOf(std::string_view host) { return {.host = Text(host), .baseUrl = MirrorBaseUrl(host)}; }

std::vector<Mirror> MirrorsOf(const TextList& hosts) {
  std::vector<Mirror> mirrors;
  mirrors.reserve(hosts.size());
  for (const Text& host : hosts) mirrors.push_back(MirrorOf(host));
  return mirrors;
}

RowVisit VisitRow(std::string_view doi, const std::vector<Mirror>& mirrors, CancelToken& token,
                  const VisitSeams& seams) {
  RowVisit visit;
  const auto settle = [&](const Outcome& outcome) {
    visit.outcome.kind = outcome.kind;
    visit.outcome.reason = outcome.reason;
    visit.link = outcome.link;
  };
  for (const Mirror& mirror : mirrors) {
    const Text url = MirrorPageUrl(mirror.baseUrl, doi);
    Text headers;
    const auto ask = [&] {
      visit.outcome.requestedAt = std::chrono::system_clock::now();
      visit.outcome.host = mirror.host;
      FetchedPage page = seams.fetch(url, token);
      // The URL the redirects ended at when fetch gave one, else the URL asked.
      visit.outcome.pageUrl = page.finalUrl.empty() ? url : std::move(page.finalUrl);
      Outcome outcome = ClassifyAnswer({.headers = page.headers, .error = page.error, .body = page.body});
      // Checked after the request, so an answer cut short by the cancel reads as stopped, not as
      // an error.
      if (token.IsCancelled()) outcome = Stopped();
      // Kept for RetryAfterDelay; moved only after ClassifyAnswer has read them.
      headers = std::move(page.headers);
      return outcome;
    };
    Outcome outcome = ask();
    if (outcome.kind == OutcomeKind::kLimited) {
      // Without a usable Retry-After, kDefaultRetryWait is waited.
      const auto wait = RetryAfterDelay(headers, std::chrono::system_clock::now()).value_or(kDefaultRetryWait);
      if (!WaitCountingDown(wait, mirror.host, token, seams)) {
        settle(Stopped());
        return visit;
      }
      // Only one retry: a second limit goes to settle and TriesNextMirror like any other outcome.
      outcome = ask();
    }
    settle(outcome);
    // After the last mirror, its outcome stands.
    if (!TriesNextMirror(outcome.kind)) break;
  }
  return visit;
}

bool HoldCounter::Add(bool counts) {
  // Any row that does not count starts again from zero; with limit 5, the fifth counting row in a
  // row returns true, and so does each after it until Reset.
  inARow_ = counts ? inARow_ + 1 : 0;
  return inARow_ >= limit_;
}

Text HoldQuestion(std::string_view lastReason, std::string_view proxy) {
  Text question = ConcatTexts("镜像连续 ", std::to_string(kHoldAfterRows), " 行无法访问（最近一次：", lastReason);
  if (!proxy.empty()) question = ConcatTexts(std::move(question), "；经代理 ", proxy);
  return ConcatTexts(std::move(question), "）");
}
