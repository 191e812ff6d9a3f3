// One complete HTTP or HTTPS exchange: RequestPage.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "http/proxy.h"
#include "inet/web_address.h"
#include "runtime/bytes.h"
#include "runtime/cancel.h"
#include "runtime/text.h"

// First size, NUL included, of the buffer the response headers are fetched
// into; a larger block is fetched again with the size it needs.
inline constexpr std::int64_t kHeaderBufferBytes = 5000;
// Security option of every request: redirects may change the scheme.
// Certificates are verified; no certificate problem is ignored.
inline constexpr std::uint32_t kSecurityFlags = 0xC000;

// Why a call failed, as far as the request layer knows.
struct RequestFailure {
  // The layer's error code (inet/inet.h): ERROR_SUCCESS when an answer came;
  // else e.g. ERROR_INTERNET_NAME_NOT_RESOLVED, ERROR_INTERNET_CANNOT_CONNECT,
  // ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_INVALID_CA,
  // ERROR_INTERNET_CONNECTION_RESET, ERROR_HTTP_REDIRECT_FAILED (too many),
  // ERROR_INTERNET_OPERATION_CANCELLED, ERROR_INTERNET_BODY_TOO_LARGE,
  // ERROR_INTERNET_REDIRECT_REFUSED.
  std::uint32_t error = 0;
  // The final answer's HTTP status; 0 when no answer came.
  int httpStatus = 0;
};

// A floor on the body's arrival: fewer than bytesPerSecond * window bytes
// in any window once the headers are in ends the call as timed out.
struct LowSpeedFloor {
  std::uint32_t bytesPerSecond = 0;
  std::chrono::milliseconds window{0};
};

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
  // Ignored when proxySetting is given.
  Text proxy = {};
  // Defaults: true.
  std::optional<bool> completeCookies = {};
  std::optional<bool> completeHeaders = {};
  std::optional<bool> normalizeHeaderCase = {};
  // Beyond the documented parameters: cancelling this token ends the call's
  // transfer at once, and a call on a cancelled token sends nothing; either
  // way it returns as a failed request. Null: only the time-outs end it.
  CancelToken* cancel = nullptr;
  // Bounds for a caller that must not be held by one server. Not given: no
  // bound besides the 60 s of silence. deadline counts from the start of the
  // request to the last body byte, redirects included; past it, or below
  // lowSpeed, the call ends as timed out. A body over maxBodyBytes ends the
  // transfer there, the call then fails as too large.
  std::optional<std::chrono::milliseconds> deadline = {};
  std::optional<LowSpeedFloor> lowSpeed = {};
  std::optional<std::uint64_t> maxBodyBytes = {};
  // Out: why the call failed (error ERROR_SUCCESS when an answer came), with
  // the answer's HTTP status. Written by every call.
  RequestFailure* failure = nullptr;
  // Out: the URL of the final answer, after its redirects; "" when no
  // answer came.
  Text* finalUrl = nullptr;
  // Beyond the documented parameters: the proxy as the user chose it
  // (http/proxy.h), in place of proxy: none, the environment's, or a given
  // one with its user and password. Not given: proxy decides.
  std::optional<ProxySetting> proxySetting = {};
  // Given: the body goes here piece by piece as it arrives, with the
  // answer's status, and the result is empty. Returning false stops the
  // transfer; the call then counts as answered. maxBodyBytes and lowSpeed
  // count the bytes handed over.
  std::function<bool(int status, std::string_view piece)> bodySink = {};
  // Beyond the documented parameters: url as ParseWebAddress read it. Given,
  // the request goes to its scheme, host, port and target instead of what
  // IsSecureUrl, HostOfUrl, PortOfUrl and PathOfUrl make of url, so that what
  // the caller judged on that parse is what is asked. Must outlive the call.
  const WebAddress* address = nullptr;
  // The URL of the page whose link url is; "" for none. A page of a server
  // outside the user's network may not send the request inside it: the
  // first hop is then judged as a redirect from that page's server, and
  // refused before any connection (ERROR_INTERNET_ADDRESS_REFUSED) when its
  // address is loopback, private or link-local while that server's is not.
  Text linkedFrom = {};
};

// Requests url and returns the response body as read, whatever the HTTP
// status. Every call opens and closes its own session, connection and
// request, and its own connection to the server: none is kept for a later
// call. Empty when a handle cannot be opened (outputs then untouched but
// failure), when nothing came back (bad host, refused certificate,
// time-out, cancel, a body over the cap, a redirect from a server outside
// the user's network to one inside it), or when the body is empty.
//
// Safe to call from a worker thread; calls on different threads run side by
// side. What calls share, process-wide, is the cookie store (unless
// submitCookies is given), TLS sessions (a later HTTPS call to the same
// server resumes the handshake) and libcurl's cache of name lookups.
// Cancelling options.cancel makes a running call return at once.
//
//   Text headers;
//   Bytes page = RequestPage("http://127.0.0.1:8080/10.1000/x",
//                            {.extraHeaders = "User-Agent: Mozilla/5.0",
//                             .returnedHeaders = &headers,
//                             .completeHeaders = true});
Bytes RequestPage(std::string_view url, const RequestPageOptions& options = {});
