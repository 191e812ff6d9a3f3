/*
 * Keeps the start time of each server's last request in lastStart_. Take waits until NextFree and
 * notes now, Answered moves that mark to when the answer came, and QuietIn measures the longest
 * gap still running. Time and waits go through the PacingClock when it has them.
 */
#include "engine/pacing.h"

#include <algorithm>
#include <string>

#include "http/url.h"

Text ServerOf(std::string_view url) {
  const std::size_t colon = url.find("://");
  // A URL without "://" is taken as http.
  Text scheme = colon == std::string_view::npos ? Text("http") : ToLower(url.substr(0, colon));
  // HostOfUrl and PortOfUrl read the URL as the request layer does.
  return ConcatTexts(scheme, "://", HostOfUrl(url), ":", std::to_string(PortOfUrl(url)));
}

Pacer::Pacer(PacingClock clock, std::chrono::milliseconds gap) : clock_(std::move(clock)), gap_(gap) {}

Pacer::Clock::time_point Pacer::Now() const { return clock_.now ? clock_.now() : Clock::now(); }

bool Pacer::WaitUntil(CancelToken& token, Clock::time_point until) const {
  if (token.IsCancelled()) return false;
  if (until <= Now()) return true;
  return clock_.waitUntil ? clock_.waitUntil(token, until) : token.WaitUntil(until);
}

Pacer::Clock::time_point Pacer::NextFree(std::string_view server) const {
  const auto last = lastStart_.find(server);
  const Clock::time_point now = Now();
  if (last == lastStart_.end()) return now;
  // Last start at 10 s, gap 8 s, now 12 s: the server is free at 18 s.
  return std::max(now, last->second + gap_);
}

bool Pacer::Take(std::string_view server, CancelToken& token) {
  if (!WaitUntil(token, NextFree(server))) return false;
  const Clock::time_point now = Now();
  const auto last = lastStart_.find(server);
  if (last == lastStart_.end()) {
    lastStart_.emplace(Text(server), now);
  } else {
    last->second = now;
  }
  return true;
}

void Pacer::Answered(std::string_view server) {
  const auto last = lastStart_.find(server);
  // A server never taken gets no entry here, so its first Take does not wait.
  if (last != lastStart_.end()) last->second = std::max(last->second, Now());
}

Pacer::Clock::duration Pacer::QuietIn() const {
  const Clock::time_point now = Now();
  Clock::duration longest{};
  // Gaps already over give negative terms; longest starts at zero, so the result never is
  // negative.
  for (const auto& [server, start] : lastStart_) longest = std::max(longest, start + gap_ - now);
  return longest;
}

bool Pacer::WaitQuiet(CancelToken& token) { return WaitUntil(token, Now() + QuietIn()); }
