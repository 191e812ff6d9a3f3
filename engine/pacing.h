// Pacing per server: no server is asked twice less than kServerGap apart,
// start of one request to start of the next, on the steady clock. Requests
// to different servers do not wait for each other.
//
// The gap counts from the moment the last request's answer began to come
// (Answered), not from when it was sent: a request reaches the server some
// time after it is sent (a new connection, a slow network), and the next
// one, on a warm connection, may take less; counted from the answer, the
// server never sees two requests less than the gap apart.
//
// A server is a scheme, a host and a port (ServerOf): a mirror and a file
// host on another port are two servers; a file on the mirror's own server
// waits its turn like a page.
//
//   Pacer pacer;
//   pacer.Take(ServerOf(url), token);   // waits until url's server may be asked, notes the start
//   FetchMirrorPage(url, &token);
//   pacer.Answered(ServerOf(url));      // the answer came (or the request ended): the gap starts
//   pacer.WaitQuiet(token);             // at the end: until every server asked lately may be asked again
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string_view>

#include "runtime/cancel.h"
#include "runtime/text.h"

// The least time between the starts of two requests to one server.
inline constexpr std::chrono::milliseconds kServerGap{8000};

// How a pacer reads the time and waits. Empty members take the steady clock
// and CancelToken::WaitUntil; a test gives a clock of its own whose waits
// take no time.
struct PacingClock {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now = {};
  // Waits until the time (never less), false when the token was cancelled.
  std::function<bool(CancelToken& token, Clock::time_point until)> waitUntil = {};
};

// "scheme://host:port" of a URL, the scheme and host lower-cased and the
// port the one the URL names or its scheme's: the key requests are paced by.
// ServerOf("HTTP://Mirror.example/10.1000/x") == "http://mirror.example:80";
// ServerOf("https://f.example:8443/a.pdf") == "https://f.example:8443".
Text ServerOf(std::string_view url);

class Pacer {
 public:
  using Clock = PacingClock::Clock;

  explicit Pacer(PacingClock clock = {}, std::chrono::milliseconds gap = kServerGap);

  Clock::time_point Now() const;
  // Waits until the time, false when the token was cancelled first.
  bool WaitUntil(CancelToken& token, Clock::time_point until) const;

  // When server may be asked next: now or later.
  Clock::time_point NextFree(std::string_view server) const;
  // Waits until server may be asked and notes now as the start of a request
  // to it. False, and nothing noted, when the token was cancelled first.
  bool Take(std::string_view server, CancelToken& token);
  // The answer to the last request to server began to come, or the request
  // ended without one: the gap counts from now.
  void Answered(std::string_view server);
  // Waits until every server asked may be asked again: the pause after a
  // job's last request, so that a job started at once still keeps the gap.
  // Servers not asked within the gap cost nothing.
  bool WaitQuiet(CancelToken& token);
  // The time WaitQuiet would wait now.
  Clock::duration QuietIn() const;

 private:
  PacingClock clock_;
  Clock::duration gap_;
  std::map<Text, Clock::time_point, std::less<>> lastStart_;
};
