// One row's visit to the mirrors: the request, the wait a limiting mirror
// asks for, and the fall back to the next mirror.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "domain/outcome.h"
#include "engine/pacing.h"
#include "runtime/bytes.h"
#include "runtime/cancel.h"
#include "runtime/text.h"

// What one request to a mirror gave.
struct FetchedPage {
  Bytes body;
  Text headers;             // the final response's status and header lines; "" when none came
  std::uint32_t error = 0;  // the request layer's error; 0 when answered
  Text finalUrl = {};       // the URL that answered, after redirects; "" when none did
  Text proxy = {};          // the proxy that forwarded it (ForwardingProxy); "" for none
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
  // Paces every request, a retry after a limit included; required.
  Pacer* pacer = nullptr;
  // Told once a second while a limiting mirror is waited for: the host and
  // the seconds left. May be empty.
  std::function<void(std::string_view host, int secondsLeft)> countdown = {};
};

// What became of one row, and its link when the outcome is kFound; and
// what each request of the visit gave, in order (a limit waited for and
// asked again, the next mirror), none when the visit was stopped before it
// asked.
struct RowVisit {
  RowOutcome outcome;
  Text link;
  std::vector<RowOutcome> attempts = {};
};

// Visits one row: the first mirror is asked for MirrorPageUrl(baseUrl, doi),
// once the pacer lets its server be asked. A limit (RetryAfterDelay) is
// waited for, counting down each second, until both the wait it asks for and
// the gap have passed, and the same mirror asked once more. While the outcome is one
// that TriesNextMirror, the next mirror is asked as soon as its server may
// be; the first other outcome (a link, or a page without a button) ends the
// visit. A cancelled token ends it as kStopped.
//   VisitRow("10.1000/x", {{"a", "http://a/"}, {"b", "http://b/"}}, token, {.fetch = ..., .pacer = &pacer})
RowVisit VisitRow(std::string_view doi, const std::vector<Mirror>& mirrors, CancelToken& token,
                  const VisitSeams& seams);
