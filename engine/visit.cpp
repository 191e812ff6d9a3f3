/*
 * Sends one row's request to each mirror in turn through the shared Pacer, where Take gates each
 * request, Answered marks its end and NextFree bounds a retry's wait. Each answer is classified
 * and its snapshot appended to attempts. A limited answer is waited out once, counting down, and
 * the same mirror asked again. settle then records the row's kind, reason and resolved link, and
 * TriesNextMirror decides whether the loop goes on.
 */
#include "engine/visit.h"

#include <algorithm>
#include <string>

#include "domain/mirror.h"
#include "http/url.h"

namespace {

Outcome Stopped() { return {.kind = OutcomeKind::kStopped, .reason = "已停止"}; }

// Waits until until on the pacer's clock, telling the countdown the seconds
// left before each step of at most a second. False when the token was
// cancelled.
bool WaitCountingDown(Pacer::Clock::time_point until, std::string_view host, CancelToken& token,
                      const VisitSeams& seams) {
  Pacer& pacer = *seams.pacer;
  for (;;) {
    const auto left = until - pacer.Now();
    if (left <= Pacer::Clock::duration::zero()) return !token.IsCancelled();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left);
    if (seams.countdown) seams.countdown(host, static_cast<int>(seconds.count()));
    // The slice down to the next whole second, so each report is a whole count: with 2.3 s left
    // the host is told 3 and 0.3 s is waited, then 2 with a full second, then 1.
    const auto step = left - (seconds - std::chrono::seconds(1));
    if (!pacer.WaitUntil(token, pacer.Now() + step)) return false;
  }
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
    // The link as a browser on that page would follow it, so that the cell,
    // the lists and the report hold an address any downloader takes; an
    // absolute link stays byte for byte.
    const Text& page = !visit.outcome.finalUrl.empty() ? visit.outcome.finalUrl : visit.outcome.pageUrl;
    visit.link = outcome.link.empty() || page.empty() ? outcome.link : ResolveUrl(page, outcome.link);
  };
  for (const Mirror& mirror : mirrors) {
    const Text url = MirrorPageUrl(mirror.baseUrl, doi);
    Text headers;
    const Text server = ServerOf(url);
    const auto ask = [&] {
      // A refused Take returns kStopped without recording an attempt, so a visit stopped before
      // its first request has none.
      if (!seams.pacer->Take(server, token)) return Stopped();
      visit.outcome.requestedAt = std::chrono::system_clock::now();
      visit.outcome.host = mirror.host;
      FetchedPage page = seams.fetch(url, token);
      seams.pacer->Answered(server);
      visit.outcome.pageUrl = url;
      visit.outcome.finalUrl = std::move(page.finalUrl);
      const Text answered = HostOfUrl(visit.outcome.finalUrl.empty() ? url : visit.outcome.finalUrl, true);
      Outcome outcome = ClassifyAnswer({.headers = page.headers,
                                        .error = page.error,
                                        .body = page.body,
                                        .proxy = page.proxy,
                                        .server = answered});
      // A cancel during the fetch overrides the classified answer, so both the attempt and the row
      // say kStopped.
      if (token.IsCancelled()) outcome = Stopped();
      visit.outcome.status = outcome.status;
      headers = std::move(page.headers);
      RowOutcome attempt = visit.outcome;
      attempt.kind = outcome.kind;
      attempt.reason = outcome.reason;
      visit.attempts.push_back(std::move(attempt));
      return outcome;
    };
    Outcome outcome = ask();
    if (outcome.kind == OutcomeKind::kLimited) {
      const auto wait = RetryAfterDelay(headers, std::chrono::system_clock::now()).value_or(kDefaultRetryWait);
      // The later of the asked-for wait (kDefaultRetryWait when the headers give none) and the
      // pacer's next free slot for this server.
      const auto until = std::max(seams.pacer->Now() + wait, seams.pacer->NextFree(server));
      if (!WaitCountingDown(until, mirror.host, token, seams)) {
        settle(Stopped());
        return visit;
      }
      // Only one retry per mirror: a second limit is settled like any other outcome and left to
      // TriesNextMirror.
      outcome = ask();
    }
    settle(outcome);
    if (!TriesNextMirror(outcome.kind)) break;
  }
  return visit;
}
