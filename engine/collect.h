// The mirror page of a DOI: the request a job sends for each row, and the
// texts and limits it goes with.
//
//   FetchedPage page = FetchMirrorPage("http://127.0.0.1:8080/10.1000/x", &token);
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "engine/visit.h"
#include "http/request.h"
#include "runtime/cancel.h"
#include "runtime/text.h"

// The extra header block of every request: one line, no line end.
inline constexpr std::string_view kMobileUserAgentHeader =
    "User-Agent: Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/96.0.4664.45 Mobile Safari/537.36";

// How long one mirror page may take and how large it may be. A mirror that
// trickles its page or sends gigabytes must not hold a run for days or eat
// the machine's memory; a real page comes in well within these.
struct MirrorRequestLimits {
  std::chrono::milliseconds deadline;   // from the request's start to its last body byte
  LowSpeedFloor lowSpeed;               // once the headers are in
  std::uint64_t maxBodyBytes;
};
inline constexpr MirrorRequestLimits kMirrorRequestLimits = {
    .deadline = std::chrono::minutes(2),
    // 1 KiB/s over 30 s: far below any working connection, far above a trickle.
    .lowSpeed = {.bytesPerSecond = 1024, .window = std::chrono::seconds(30)},
    .maxBodyBytes = 32u << 20,
};

// The mirror page of one URL: a GET with kMobileUserAgentHeader as the
// header block and header completion on, bounded by limits, everything else
// left at its default. Blocks until the body is read or the request fails
// (body "", error set: ERROR_INTERNET_TIMEOUT past the deadline or below the
// floor, ERROR_INTERNET_BODY_TOO_LARGE past the size, ERROR_INTERNET_PROXY_*
// when the proxy failed); a cancelled token ends it at once. The request
// goes through proxy (http/proxy.h; by default the environment's).
//   FetchedPage page = FetchMirrorPage("http://127.0.0.1:8080/10.1000/x", &token);
FetchedPage FetchMirrorPage(std::string_view url, CancelToken* cancel = nullptr,
                            const MirrorRequestLimits& limits = kMirrorRequestLimits, const ProxySetting& proxy = {});
