// The request layer: the handful of WinInet-shaped calls that RequestPage
// makes, carried out by libcurl.
//
// Handles are opaque values, null on failure, never handed out twice, and
// each one is released by exactly one InternetCloseHandle (wrap it in an
// InternetHandlePtr). A session carries the agent, the proxy setting and the
// time-outs; a connection adds host and port; a request adds verb, target
// and flags and owns its own curl transfer. Handles do not depend on each
// other: a child copies what it needs when it is opened, so the close order
// never matters for safety.
//
// Every call is synchronous and may be made from any thread; transfers on
// different threads run side by side. Calls on one handle take turns. No
// connection outlives its request. What requests share, process-wide, is
// the cookie store (see INTERNET_FLAG_NO_COOKIES), TLS sessions (a later
// request to the same server resumes the handshake), libcurl's cache of
// name lookups, and the defaults set on a null handle. Closing a request
// while another thread sends it ends that transfer at once
// (ERROR_INTERNET_OPERATION_CANCELLED).
//
// A failing call returns null or false and sets the calling thread's last
// error (GetLastError), one of the ERROR_* codes below.
//
//   InternetHandlePtr session{InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
//   InternetHandlePtr connection{InternetConnectA(session.get(), "127.0.0.1", 8080, nullptr,
//                                                 nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
//   InternetHandlePtr request{HttpOpenRequestA(connection.get(), "GET", "/a?b", "HTTP/1.1",
//                                              nullptr, nullptr, INTERNET_FLAG_RELOAD, 0)};
//   HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0);
//   char buffer[1024];
//   DWORD n = 0;
//   while (InternetReadFile(request.get(), buffer, sizeof buffer, &n) && n > 0) { ... }
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct InternetHandle;
using HINTERNET = InternetHandle*;
using DWORD = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using INTERNET_PORT = std::uint16_t;

// InternetOpenA access types.
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the environment's proxy variables
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

// InternetConnectA.
inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;  // 443 with INTERNET_FLAG_SECURE, else 80
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

// HttpOpenRequestA flags.
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;            // no cache here: no effect
inline constexpr DWORD INTERNET_FLAG_NEED_FILE = 0x00000010;         // no cache here: no effect
inline constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;        // neither send nor store cookies
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;  // hand back 3xx answers as they are
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;            // https
inline constexpr DWORD INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000;  // redirects change scheme anyway
inline constexpr DWORD INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000;   // redirects change scheme anyway
// Ours: no hop of the request may lead inside the user's machine or network
// (IsInwardHost, inet/addresses.h: loopback, private, link-local addresses in
// any spelling, "localhost" and names under it) while the server it is
// judged from is outside: a redirect from a server outside, or the first hop
// of a request linked from a page outside (INTERNET_OPTION_LINKED_FROM). Such
// a hop fails with ERROR_INTERNET_ADDRESS_REFUSED before any connection is
// made for it, directly or through any proxy. Each hop's URL is judged
// before it is sent; directly, every address a connection goes to as well;
// through a proxy, a name is looked up here too (one that does not resolve
// here counts as outside, the proxy resolving it).
inline constexpr DWORD INTERNET_FLAG_NO_INWARD_REDIRECT = 0x00000001;

// InternetSetOptionA options.
inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;   // DWORD ms; 0: back to 60000
inline constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;      // DWORD ms; accepted, sending is bounded by the receive time-out
inline constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;   // DWORD ms; 0: back to 60000
inline constexpr DWORD INTERNET_OPTION_SECURITY_FLAGS = 31;   // DWORD of SECURITY_FLAG_* bits, request handles only
inline constexpr DWORD INTERNET_OPTION_END_BROWSER_SESSION = 42;  // null handle: empties the cookie store
// The user name and password the proxy is given (buffer: the text,
// bufferLength its length; 0: none), on any handle, taken by the children
// opened from it later. HTTP proxies get them as Basic authentication,
// SOCKS5 proxies as their login.
inline constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
// Options of our own, request handles only.
// A CancelToken* (runtime/cancel.h; null: none) that must outlive the
// request's sends: cancelling it ends a send in flight at once, and a send
// on a cancelled token fails before it starts, both with
// ERROR_INTERNET_OPERATION_CANCELLED.
//   CancelToken* token = &runToken;
//   InternetSetOptionA(request, INTERNET_OPTION_CANCEL_TOKEN, &token, sizeof token);
inline constexpr DWORD INTERNET_OPTION_CANCEL_TOKEN = 0x20000001;
// DWORD ms from the start of a send to the last body byte, redirects
// included; 0: no such bound (the default). Past it the send fails with
// ERROR_INTERNET_TIMEOUT.
inline constexpr DWORD INTERNET_OPTION_TOTAL_TIMEOUT = 0x20000002;
// An InternetLowSpeed: once the final answer's headers are in, fewer than
// bytesPerSecond * windowMs / 1000 body bytes in any window of windowMs
// fail the send with ERROR_INTERNET_TIMEOUT. bytesPerSecond 0: no floor.
inline constexpr DWORD INTERNET_OPTION_LOW_SPEED = 0x20000003;
// std::uint64_t: the most body bytes taken; a longer body (announced or
// arriving) stops the transfer there and fails the send with
// ERROR_INTERNET_BODY_TOO_LARGE. 0: no cap (the default).
inline constexpr DWORD INTERNET_OPTION_MAX_BODY_BYTES = 0x20000004;

// Null handle only: the file of CA certificates that sessions opened later
// verify servers against, instead of the system's (buffer: the path,
// bufferLength its length; length 0: back to the system's).
inline constexpr DWORD INTERNET_OPTION_CA_FILE = 0x20000005;

// A request's body handed over as it arrives instead of being kept for
// InternetReadFile: write gets each piece of the final answer's body with
// that answer's status, on the sending thread, while the send runs (no call
// on the same request may be made from it). Returning false stops the
// transfer there; the send then succeeds with the headers of the answer and
// no body to read. The cap and the low-speed floor count the bytes handed
// over. write null: the body is kept (the default).
//   InternetBodySink sink{[](void* file, int status, const char* data, DWORD n) { ... }, &file};
//   InternetSetOptionA(request, INTERNET_OPTION_BODY_SINK, &sink, sizeof sink);
struct InternetBodySink {
  bool (*write)(void* context, int status, const char* data, DWORD size) = nullptr;
  void* context = nullptr;
};
inline constexpr DWORD INTERNET_OPTION_BODY_SINK = 0x20000006;

// Request handles, with INTERNET_FLAG_NO_INWARD_REDIRECT: the host (a name or
// an address; buffer and length, no NUL needed) of the server whose page
// linked to this request's URL. The first hop is then judged as a redirect
// from that server (inside when IsInwardHost says so, its name looked up),
// so a page outside cannot send the request inward. Length 0: not linked
// (the default).
//   InternetSetOptionA(request, INTERNET_OPTION_LINKED_FROM, host.data(), host.size());
inline constexpr DWORD INTERNET_OPTION_LINKED_FROM = 0x20000007;

// InternetQueryOptionA: the URL of the final answer of the request's last
// send, after its redirects (NUL-terminated text).
inline constexpr DWORD INTERNET_OPTION_URL = 34;

struct InternetLowSpeed {
  DWORD bytesPerSecond = 0;
  DWORD windowMs = 0;
};

// Certificate problems a request may be told to ignore. Without them the
// server's certificate is verified against the system's CA store.
inline constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;  // revocation is not checked anyway
inline constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
inline constexpr DWORD SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
inline constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;
inline constexpr DWORD SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000;
inline constexpr DWORD SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000;
inline constexpr DWORD SECURITY_FLAG_IGNORE_WEAK_SIGNATURE = 0x00010000;

// HttpQueryInfoA levels.
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;  // with STATUS_CODE: a DWORD instead of text

// Last-error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INTERNET_OUT_OF_HANDLES = 12001;  // the process may open no more files
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr DWORD ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;  // expired
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;  // the chain leads to no trusted authority
inline constexpr DWORD ERROR_INTERNET_SEC_INVALID_CERT = 12169;  // another certificate problem
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr DWORD ERROR_INTERNET_PROXY_SERVER_UNREACHABLE = 12165;  // refused, or no answer to connect
inline constexpr DWORD ERROR_INTERNET_SECURE_FAILURE = 12175;  // the TLS handshake failed
// Ours (the customer bit set): a body over INTERNET_OPTION_MAX_BODY_BYTES;
// a redirect to a scheme other than http and https; a hop refused by
// INTERNET_FLAG_NO_INWARD_REDIRECT; an answer whose header lines pass
// kMaxHeaderBytes, or one line of which passes libcurl's own limit; a
// certificate not valid yet; a certificate that signed itself (alone or at
// the top of the chain the server sent) where no authority vouches for it.
// Too many redirects: ERROR_HTTP_REDIRECT_FAILED.
inline constexpr DWORD ERROR_INTERNET_BODY_TOO_LARGE = 0x20000001;
inline constexpr DWORD ERROR_INTERNET_REDIRECT_REFUSED = 0x20000002;
// Ours, for a request that goes through a proxy: the proxy's name does not
// resolve; it wants a user name and password, or refused those given (a 407
// to CONNECT, a SOCKS5 login refused); it would not carry the request (a
// CONNECT answered otherwise than 2xx, a SOCKS refusal). A 407 to a plain
// HTTP request through it is an answer like any other. It could not reach
// the server (a CONNECT answered 500, 502, 503 or 504; a SOCKS server that
// says the host is unreachable or refused it):
// ERROR_INTERNET_PROXY_TARGET_UNREACHABLE. The TLS talk with an
// https:// proxy failed (its certificate refused, or the handshake), before
// any with the server: ERROR_INTERNET_PROXY_SECURE_FAILURE.
inline constexpr DWORD ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED = 0x20000003;
inline constexpr DWORD ERROR_INTERNET_PROXY_AUTH_REQUIRED = 0x20000004;
inline constexpr DWORD ERROR_INTERNET_PROXY_REFUSED = 0x20000005;
inline constexpr DWORD ERROR_INTERNET_ADDRESS_REFUSED = 0x20000006;
inline constexpr DWORD ERROR_INTERNET_HEADERS_TOO_LARGE = 0x20000007;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_NOT_YET_VALID = 0x20000008;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_SELF_SIGNED = 0x20000009;
inline constexpr DWORD ERROR_INTERNET_PROXY_SECURE_FAILURE = 0x2000000A;
inline constexpr DWORD ERROR_INTERNET_PROXY_TARGET_UNREACHABLE = 0x2000000B;
// The most header bytes one answer may have.
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// The calling thread's error code of the last failed call.
DWORD GetLastError();

// A session. accessType DIRECT connects directly; PRECONFIG goes through the
// proxies the environment names (http_proxy, https_proxy, all_proxy and
// no_proxy, read now: ProxyRouteOfEnvironment, inet/proxy_route.h); PROXY
// takes proxy as a list of entries separated by blanks or ";": "host:port"
// serves every scheme, "http=host:port" or "https=host:port" only that one
// (a missing port is 80); an entry may be a URL ("socks5h://host:port",
// "https://host:port") for a proxy of that kind. proxyBypass names hosts (or
// domain suffixes, or IPv4 ranges) that go direct, separated the same way;
// null or "" means none. Whether a request takes the proxy is decided for
// its host when it is sent; its redirects go the same way. agent (may be
// null or "") is the User-Agent of its requests unless their header block
// carries one. flags are ignored (every call is synchronous).
HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);

// A connection to serverName:port; nothing goes on the wire yet. Fails for
// a null session or a service other than INTERNET_SERVICE_HTTP. userName
// and password must be null (no authentication here); flags and context are
// ignored.
HINTERNET InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port,
                           const char* userName, const char* password, DWORD service,
                           DWORD flags, DWORD_PTR context);

// A request: verb (null: "GET"), objectName as the request target (null:
// "/"; a missing leading "/" is added), version "HTTP/1.0" or anything else
// for HTTP/1.1, an optional referrer, optional null-ended accept types, and
// INTERNET_FLAG_* bits. Before the target goes on the wire, control bytes,
// space, DEL, bytes 0x80 and up and " # < > [ \ ] ^ ` { | } are
// percent-encoded; every other byte ("%" and "?" included) goes as given.
HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* objectName,
                           const char* version, const char* referrer, const char** acceptTypes,
                           DWORD flags, DWORD_PTR context);

// Sets an option. Options of a request take effect at its next send; set
// while a send runs, the call waits for the send to end. A null handle sets the process-wide defaults (connect and
// receive time-outs, taken by sessions opened later) or ends the browser
// session (INTERNET_OPTION_END_BROWSER_SESSION: the cookie store is emptied).
// Time-outs on a handle are taken by the children opened from it later.
// bufferLength must be 4 for the DWORD options.
bool InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength);

// Sends the request once and receives the whole answer; the body waits for
// InternetReadFile. headers is a block of lines separated by CR LF (length
// (DWORD)-1: up to its NUL); a User-Agent line in it replaces the session's
// agent. optional is the body (HEAD never carries one). Redirects are
// followed (http and https alike, at most 10 hops) unless the request has
// INTERNET_FLAG_NO_AUTO_REDIRECT: a 303, and a 301 or 302 to a POST, go on as
// a GET without a body; a hop to another server than the first gets no
// Cookie or Authorization line of the header block; user information in a
// Location is dropped. The server may be named by a host name or an IPv4 or
// IPv6 address (InternetConnectA: "::1" or "[::1]"). Fails when the server cannot be reached,
// its certificate is refused, nothing arrives for the receive time-out, the
// request's cancel token is cancelled, or
// the session's agent or the referrer would go out with a CR or LF in it
// (ERROR_INVALID_PARAMETER; a header block's lines are cut there instead).
bool HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                      const void* optional, DWORD optionalLength);

// Copies the next at most toRead body bytes into buffer and sets *read to
// their count; 0 once the body is used up. *read is 0 after any failure
// (no answer, bad handle).
bool InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read);

// Hands the body bytes not read yet to *body, moved rather than copied;
// later reads give 0 bytes. False as InternetReadFile.
bool InternetReadWholeBody(HINTERNET request, std::string* body);

// Reads an option of a request: INTERNET_OPTION_URL only. The text and its
// NUL go into buffer, *bufferLength becomes the text's length; a buffer too
// small fails with ERROR_INSUFFICIENT_BUFFER and *bufferLength becomes the
// size needed, NUL included. Before an answer: ERROR_HTTP_HEADER_NOT_FOUND.
bool InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength);

// HTTP_QUERY_RAW_HEADERS_CRLF: the final answer's status line and header
// lines, each ended by CR LF, then an empty line, NUL-terminated; *bufferLength
// becomes the text's length. When the buffer is too small the call fails with
// ERROR_INSUFFICIENT_BUFFER and *bufferLength becomes the size needed, NUL
// included. HTTP_QUERY_STATUS_CODE: the status as text, or with
// HTTP_QUERY_FLAG_NUMBER as a DWORD. No answer: ERROR_HTTP_HEADER_NOT_FOUND.
// index must be null.
bool HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* index);

// Releases a handle of any kind. False for null or an unknown handle.
bool InternetCloseHandle(HINTERNET handle);

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
// The one owner of a handle.
using InternetHandlePtr = std::unique_ptr<InternetHandle, InternetHandleCloser>;
