// One complete HTTP or HTTPS exchange: RequestPage.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/bytes.h"
#include "runtime/cancel.h"
#include "runtime/text.h"

// Size of the read buffer and of every read.
inline constexpr std::int64_t kReadChunkBytes = 1024;
// First size, NUL included, of the buffer the response headers are fetched
// into; a larger block is fetched again with the size it needs.
inline constexpr std::int64_t kHeaderBufferBytes = 5000;
// Security option of every request: redirects may change the scheme.
// Certificates are verified; no certificate problem is ignored.
inline constexpr std::uint32_t kSecurityFlags = 0xC000;

// The parameters after the URL, in their documented order. A pointer is an
// in-out or out parameter: null means "not given" (an out value then goes to
// a scratch value).
struct RequestPageOptions {
  // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT;
  // anything else is GET.
  std::int32_t method = 0;
  // The body when the method is not GET and *postBytes is empty.
  Text postText = {};
  // Cookies to send, a cookie string. Given (non-null), even empty, it keeps
  // the request out of the shared cookie store, and the merge may rewrite it.
  Text* submitCookies = nullptr;
  // Out: the cookies the response set, merged with *submitCookies when
  // completeCookies is on and submitCookies was given.
  Text* returnedCookies = nullptr;
  // Header block (CR LF lines) to send; a User-Agent line in it becomes the
  // session's agent.
  Text extraHeaders = {};
  // Out: the final response's status line and header lines, each ended by
  // CR LF, then an empty line; "" when no response came.
  Text* returnedHeaders = nullptr;
  // Do not follow redirects.
  bool noRedirect = false;
  // In-out: the body as bytes. Empty for a non-GET method, it receives the
  // bytes of postText.
  Bytes* postBytes = nullptr;
  // "host:port" of a proxy; for a plain-HTTP URL it serves plain HTTP only.
  Text proxy = {};
  // Defaults: true.
  std::optional<bool> completeCookies = {};
  std::optional<bool> completeHeaders = {};
  std::optional<bool> normalizeHeaderCase = {};
  // Beyond the documented parameters: cancelling this token ends the call's
  // transfer at once, and a call on a cancelled token sends nothing; either
  // way it returns as a failed request. Null: only the time-outs end it.
  CancelToken* cancel = nullptr;
};

// Requests url and returns the response body as read, whatever the HTTP
// status. Every call opens and closes its own session, connection and
// request. Empty when a handle cannot be opened (outputs then untouched),
// when nothing came back (bad host, refused certificate, time-out, the
// internet abort switch), or when the body is empty.
//
// Safe to call from a worker thread; calls on different threads run side by
// side and share only the cookie store. Cancelling options.cancel, or
// SetInternetAbort(true) (inet/abort.h), makes a running call return at once.
//
//   Text headers;
//   Bytes page = RequestPage("http://127.0.0.1:8080/10.1000/x",
//                            {.extraHeaders = "User-Agent: Mozilla/5.0",
//                             .returnedHeaders = &headers,
//                             .completeHeaders = true});
Bytes RequestPage(std::string_view url, const RequestPageOptions& options = {});
