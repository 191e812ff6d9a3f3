// The request layer against real servers on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "inet/addresses.h"
#include "inet/inet.h"
#include "inet/proxy_route.h"
#include "inet/request_target.h"
#include "runtime/cancel.h"
#include "cancel_calls.h"
#include "deadline.h"
#include "http_servers.h"
#include "rerun.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Holds what one Fetch saw. sent is the result of HttpSendRequestA, and error is read from
// GetLastError only when the send failed, so it stays 0 on success. body is every read piece
// joined in order, and headers is the raw CRLF header text, left empty when the query for it
// fails.
struct Answer {
  bool sent = false;
  DWORD error = 0;
  std::string body = {};
  std::string headers = {};
  // The byte count of each non-empty InternetReadFile, in order. Tests use it to check how the
  // layer splits a body; an empty read ends the loop and is never recorded.
  std::vector<DWORD> readSizes;
};

// Every setting one request can be given. Tests override fields with designated initializers,
// which must follow this declaration order (.port before .target, and so on). A zero or empty
// field means Fetch never sets that option, so the layer's own default applies.
struct Call {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string verb = "GET";
  std::string target = "/";
  // Sent on every request unless a test replaces the whole flag word. Tests that pass their own
  // .flags drop this bit.
  DWORD flags = INTERNET_FLAG_RELOAD;
  DWORD securityFlags = 0;
  std::string headers = {};
  std::string body = {};
  std::string agent = "test-agent/1";
  DWORD accessType = INTERNET_OPEN_TYPE_DIRECT;
  std::string proxy = {};
  DWORD receiveTimeoutMs = 0;  // 0: the default
  // The buffer size handed to each InternetReadFile, and so the largest piece any single read may
  // return.
  DWORD readSize = 1024;
  std::string referrer = {};
  // Not owned. The token must outlive the Fetch that uses it, because the request handle holds
  // this pointer while it runs.
  CancelToken* cancel = nullptr;
  DWORD totalTimeoutMs = 0;
  InternetLowSpeed lowSpeed = {};
  std::uint64_t maxBodyBytes = 0;
  // The host of a page that linked to this request. The namespace test shows that the first hop is
  // judged as if the page's server had redirected here.
  std::string linkedFrom = {};
};

// One request through the layer, every handle closed again.
Answer Fetch(const Call& c) {
  // Handles are opened session, then connection, then request, and each sits in an
  // InternetHandlePtr, so all three are closed when Fetch returns. EXPECT rather than ASSERT lets
  // a null handle fall through; every later call on it then fails and shows up as sent == false.
  Answer a;
  // An empty proxy string is passed as nullptr. The handle test shows that a proxy session opened
  // with "" is refused.
  InternetHandlePtr session{InternetOpenA(c.agent.c_str(), c.accessType,
                                          c.proxy.empty() ? nullptr : c.proxy.c_str(), "", 0)};
  EXPECT_NE(session, nullptr);
  // The receive time-out is set on the session, so it covers every request made under it. The
  // total time-out, speed floor and body cap further down are set on the request instead.
  if (c.receiveTimeoutMs != 0) {
    DWORD ms = c.receiveTimeoutMs;
    EXPECT_TRUE(InternetSetOptionA(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  }
  InternetHandlePtr connection{InternetConnectA(session.get(), c.host.c_str(), static_cast<INTERNET_PORT>(c.port),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  EXPECT_NE(connection, nullptr);
  InternetHandlePtr request{HttpOpenRequestA(connection.get(), c.verb.c_str(), c.target.c_str(), "HTTP/1.1",
                                             c.referrer.empty() ? nullptr : c.referrer.c_str(), nullptr, c.flags, 0)};
  EXPECT_NE(request, nullptr);
  // The option's data is the pointer value itself, so it takes the address of a CancelToken* and
  // sizeof of a pointer. The abort test shows a session handle refuses this option.
  if (c.cancel) {
    CancelToken* token = c.cancel;
    EXPECT_TRUE(InternetSetOptionA(request.get(), INTERNET_OPTION_CANCEL_TOKEN, &token, sizeof token));
  }
  if (c.totalTimeoutMs != 0) {
    DWORD ms = c.totalTimeoutMs;
    EXPECT_TRUE(InternetSetOptionA(request.get(), INTERNET_OPTION_TOTAL_TIMEOUT, &ms, sizeof ms));
  }
  if (c.lowSpeed.bytesPerSecond != 0) {
    InternetLowSpeed floor = c.lowSpeed;
    EXPECT_TRUE(InternetSetOptionA(request.get(), INTERNET_OPTION_LOW_SPEED, &floor, sizeof floor));
  }
  if (c.maxBodyBytes != 0) {
    std::uint64_t cap = c.maxBodyBytes;
    EXPECT_TRUE(InternetSetOptionA(request.get(), INTERNET_OPTION_MAX_BODY_BYTES, &cap, sizeof cap));
  }
  // The host is copied into a mutable string because the option takes a non-const buffer. Its
  // length is passed without a terminator.
  if (!c.linkedFrom.empty()) {
    std::string host = c.linkedFrom;
    EXPECT_TRUE(InternetSetOptionA(request.get(), INTERNET_OPTION_LINKED_FROM, host.data(),
                                   static_cast<DWORD>(host.size())));
  }
  if (c.securityFlags != 0) {
    DWORD flags = c.securityFlags;
    EXPECT_TRUE(InternetSetOptionA(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
  }
  // The header length is passed explicitly, and an empty body goes as nullptr. The verb test shows
  // a POST sent this way still carries "Content-Length: 0".
  a.sent = HttpSendRequestA(request.get(), c.headers.c_str(), static_cast<DWORD>(c.headers.size()),
                            c.body.empty() ? nullptr : c.body.data(), static_cast<DWORD>(c.body.size()));
  // Reads are still attempted after a failed send. The no-answer test shows such a read fails with
  // n == 0, so the loop below ends at once and body stays empty.
  if (!a.sent) a.error = GetLastError();
  std::vector<char> buffer(c.readSize);
  DWORD n = 0;
  // Stops on a failed read or on a read of zero bytes, which is how the end of the body is
  // signalled.
  while (InternetReadFile(request.get(), buffer.data(), c.readSize, &n) && n > 0) {
    a.readSizes.push_back(n);
    a.body.append(buffer.data(), n);
  }
  // This is the two-call size query. A null buffer fails with ERROR_INSUFFICIENT_BUFFER and
  // reports the size needed. Any other failure, such as ERROR_HTTP_HEADER_NOT_FOUND after a failed
  // send, leaves headers empty.
  DWORD size = 0;
  if (!HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::string text(size, '\0');
    if (HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size, nullptr)) {
      // On success the returned size leaves out the terminating NUL (the raw-header test expects
      // size - 1), so resize trims that byte.
      text.resize(size);
      a.headers = text;
    }
  }
  return a;
}

// The request line and header lines the raw server received.
std::string RequestHead(const std::string& echoed) { return echoed.substr(0, echoed.find("\r\n\r\n") + 4); }

// ---------------------------------------------------------------------------

TEST(RequestTargetTest, EncodesExactlyTheBytesThatMayNotStandRaw) {
  // The encoder escapes control bytes, NUL, DEL, every byte of 0x80 and above, and the characters
  // "#<>[\]^`{|} and the double quote. Existing %XX escapes, dot segments and the sub-delimiters
  // pass through unchanged. In the DOI case only '<' becomes %3C and '>' becomes %3E.
  const struct {
    std::string in, out;
  } cases[] = {
      {"/", "/"},
      {"/a b", "/a%20b"},
      {"/a\nb\rc\td", "/a%0Ab%0Dc%09d"},
      {std::string("/nul\0x", 6), "/nul%00x"},
      {"/\x7f", "/%7F"},
      {"/\xe4\xb8\xad", "/%E4%B8%AD"},
      {"/\"#<>[\\]^`{|}", "/%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"/%41?x=%20&y=1", "/%41?x=%20&y=1"},
      {"/a/../b/./c", "/a/../b/./c"},
      {"/!$&'()*+,;=:@~-._", "/!$&'()*+,;=:@~-._"},
      {"/10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D",
       "/10.1002/(SICI)1097-4636(199706)35:4%3C477::AID-JBM8%3E3.0.CO;2-D"},
  };
  // The failure message is streamed with the input so a broken case can be told apart; in NUL's
  // case the string is built with an explicit length of 6 so the NUL survives.
  for (const auto& c : cases) EXPECT_EQ(EncodeRequestTarget(c.in), c.out) << c.in;
}

// RawServer echoes the request it received back as the body, so the body's first line is the
// request line exactly as it went out. '#' is encoded too, so a fragment reaches the server as
// %23, and a target without a leading slash gets one.
TEST(InetWireTest, RequestTargetArrivesAsEncoded) {
  RawServer server;
  const struct {
    std::string target, line;
  } cases[] = {
      {"/10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D",
       "GET /10.1002/(SICI)1097-4636(199706)35:4%3C477::AID-JBM8%3E3.0.CO;2-D HTTP/1.1"},
      {"/doi\n/x", "GET /doi%0A/x HTTP/1.1"},
      {"/a/../b/./c?q=%20&r#frag", "GET /a/../b/./c?q=%20&r%23frag HTTP/1.1"},
      {"/\xe4\xb8\xad space", "GET /%E4%B8%AD%20space HTTP/1.1"},
      {"noslash", "GET /noslash HTTP/1.1"},
  };
  for (const auto& c : cases) {
    // The RawServer's port is known only after it starts, so it is filled in per call rather than
    // in the table.
    const Answer a = Fetch({.port = server.port(), .target = c.target});
    ASSERT_TRUE(a.sent) << a.error;
    EXPECT_THAT(a.body, StartsWith(c.line + "\r\n")) << c.target;
  }
}

// The head has a fixed shape: request line, then Host with the port, then one User-Agent. The
// block's own agent line, in any letter case, replaces the session agent. No Accept is added, an
// empty header value is kept, and bare CR or LF in the block end header lines rather than
// smuggling in new ones.
TEST(InetWireTest, SendsTheHeaderBlockAndOneUserAgent) {
  RawServer server;
  // Built after the server starts, since the Host line names its port.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const struct {
    std::string name, headers, head;
  } cases[] = {
      {"session agent", "Accept: */*\r\nX-One: 1",
       "GET /p HTTP/1.1\r\n" + host + "User-Agent: test-agent/1\r\nAccept: */*\r\nX-One: 1\r\n\r\n"},
      {"agent line in block", "User-Agent: block-agent\r\nAccept: */*",
       "GET /p HTTP/1.1\r\n" + host + "User-Agent: block-agent\r\nAccept: */*\r\n\r\n"},
      {"lower-case agent line", "user-agent: lower\r\nAccept: */*",
       "GET /p HTTP/1.1\r\n" + host + "user-agent: lower\r\nAccept: */*\r\n\r\n"},
      {"no accept added, empty value kept", "X-Empty:",
       "GET /p HTTP/1.1\r\n" + host + "User-Agent: test-agent/1\r\nX-Empty:\r\n\r\n"},
      {"bare line breaks cannot split a header", "X-A: 1\nX-B: 2\rX-C: 3",
       "GET /p HTTP/1.1\r\n" + host + "User-Agent: test-agent/1\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const Answer a = Fetch({.port = server.port(), .target = "/p", .headers = c.headers});
    ASSERT_TRUE(a.sent) << c.name;
    // RequestHead cuts the echo at the first blank line, so only the request line and headers are
    // compared.
    EXPECT_EQ(RequestHead(a.body), c.head) << c.name;
  }
}

// A CR or LF in the session agent or the referrer makes the send fail with ERROR_INVALID_PARAMETER
// before any connection is made. The one exception is a header block with its own User-Agent,
// since then the session agent is never written out.
TEST(InetWireTest, AgentAndReferrerWithALineBreakNeverReachTheWire) {
  RawServer server;
  const struct {
    std::string name, agent, referrer, headers;
    bool sent;
  } cases[] = {
      {"agent CR LF", "a\r\nX-Injected: 1", "", "", false},
      {"agent LF", "a\nX-Injected: 1", "", "", false},
      {"referrer CR", "a", "http://r/\rX-Injected: 1", "", false},
      {"referrer LF", "a", "http://r/\nX-Injected: 1", "", false},
      // The block's own agent line replaces the session's, which then never goes out.
      {"agent replaced by the block", "a\r\nX-Injected: 1", "", "User-Agent: b", true},
      {"plain", "a", "http://r/", "", true},
  };
  for (const auto& c : cases) {
    // The accept count is taken before each case, so a refused send can be shown to have opened no
    // connection at all.
    const int before = server.accepted();
    const Answer a =
        Fetch({.port = server.port(), .target = "/p", .headers = c.headers, .agent = c.agent, .referrer = c.referrer});
    EXPECT_EQ(a.sent, c.sent) << c.name;
    if (c.sent) {
      EXPECT_THAT(a.body, Not(HasSubstr("X-Injected"))) << c.name;
    } else {
      EXPECT_EQ(a.error, ERROR_INVALID_PARAMETER) << c.name;
      EXPECT_EQ(server.accepted(), before) << c.name;
    }
  }
}

// POST and PUT carry a Content-Length even when the body is empty, while a bodiless DELETE carries
// none. The %h placeholder stands for host:port, which is known only once the server runs.
TEST(InetWireTest, BodiesGoOutWithTheirVerb) {
  RawServer server;
  const struct {
    std::string verb, body, expected;
  } cases[] = {
      {"POST", "a=1&b=2", "POST /p HTTP/1.1\r\nHost: %h\r\nUser-Agent: test-agent/1\r\nContent-Length: 7\r\n\r\na=1&b=2"},
      {"POST", "", "POST /p HTTP/1.1\r\nHost: %h\r\nUser-Agent: test-agent/1\r\nContent-Length: 0\r\n\r\n"},
      {"PUT", "x", "PUT /p HTTP/1.1\r\nHost: %h\r\nUser-Agent: test-agent/1\r\nContent-Length: 1\r\n\r\nx"},
      {"DELETE", "", "DELETE /p HTTP/1.1\r\nHost: %h\r\nUser-Agent: test-agent/1\r\n\r\n"},
  };
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  for (const auto& c : cases) {
    std::string expected = c.expected;
    // Replaces only the first %h; each expected string has exactly one.
    expected.replace(expected.find("%h"), 2, host);
    const Answer a = Fetch({.port = server.port(), .verb = c.verb, .target = "/p", .body = c.body});
    ASSERT_TRUE(a.sent) << c.verb;
    EXPECT_EQ(a.body, expected) << c.verb;
  }
}

// 102400 bytes read through a 1024-byte buffer in exactly 100 pieces, each at most 1024. Together
// these mean every read came back full.
TEST(InetTest, ReadsHandOutPiecesOfAtMostTheAskedSize) {
  TestServer server;
  const Answer a = Fetch({.port = server.port(), .target = "/bytes?n=102400", .readSize = 1024});
  ASSERT_TRUE(a.sent);
  EXPECT_EQ(a.body, PatternBytes(102400));
  EXPECT_EQ(a.readSizes.size(), 100u);
  for (DWORD n : a.readSizes) EXPECT_LE(n, 1024u);
}

// The request follows a redirect to /missing, and the raw headers are only those of the final 404.
// None of the 302 is kept, and the text ends with a single blank line.
TEST(InetTest, RawHeadersAreTheFinalAnswersWithTheNeededSizeReported) {
  TestServer server;
  InternetHandlePtr session{InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  InternetHandlePtr connection{InternetConnectA(session.get(), "127.0.0.1", static_cast<INTERNET_PORT>(server.port()),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  const std::string target = "/redirect?to=/missing";
  InternetHandlePtr request{
      HttpOpenRequestA(connection.get(), "GET", target.c_str(), "HTTP/1.1", nullptr, nullptr, 0, 0)};
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));

  // An 8-byte buffer is too small. The call fails with ERROR_INSUFFICIENT_BUFFER and sets size to
  // the bytes needed, the NUL included.
  char small[8];
  DWORD size = sizeof small;
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, small, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::string text(size, 'x');
  // The second call gets exactly the reported size, and on success writes back one less, the
  // length without its NUL.
  DWORD size2 = size;
  ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &size2, nullptr));
  EXPECT_EQ(size2, size - 1);
  text.resize(size2);
  EXPECT_THAT(text, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Length: 12\r\n"));
  EXPECT_TRUE(text.ends_with("\r\n\r\n"));
  EXPECT_EQ(text.find("\r\n\r\n"), text.size() - 4);
  EXPECT_THAT(text, Not(HasSubstr("302")));

  // HTTP_QUERY_FLAG_NUMBER asks for the status as a DWORD rather than as text, so the buffer is a
  // DWORD and its size is sizeof status.
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  ASSERT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                             nullptr));
  EXPECT_EQ(status, 404u);
}

// By default a redirect is followed, even from plain HTTP to HTTPS. INTERNET_FLAG_NO_AUTO_REDIRECT
// returns the 302 itself, with its "moved" body. The unknown-CA flag is set on every case so that
// the HTTPS hop accepts the self-signed certificate.
TEST(InetTest, RedirectsFollowedUnlessAskedNot) {
  TestServer server;
  TempFolder dir;
  SelfSignedCertificate cert(dir.path().string());
  TestServer secure(cert.certFile, cert.keyFile);
  // The secure server's base goes into the query unencoded. Its own "//" and ":" survive as part
  // of the to= value.
  const std::string toSecure = "/redirect?to=" + secure.base() + "/echo/over-tls";
  const struct {
    std::string name, target;
    DWORD flags;
    std::string status, bodyStart;
  } cases[] = {
      {"followed", "/redirect?to=/echo/landed", 0, "HTTP/1.1 200", "GET /echo/landed HTTP/1.1"},
      {"not followed", "/redirect?to=/echo/landed", INTERNET_FLAG_NO_AUTO_REDIRECT, "HTTP/1.1 302", "moved"},
      {"http to https", toSecure, 0, "HTTP/1.1 200", "GET /echo/over-tls HTTP/1.1"},
  };
  for (const auto& c : cases) {
    const Answer a = Fetch({.port = server.port(), .target = c.target, .flags = c.flags,
                            .securityFlags = SECURITY_FLAG_IGNORE_UNKNOWN_CA});
    ASSERT_TRUE(a.sent) << c.name << " " << a.error;
    EXPECT_THAT(a.headers, StartsWith(c.status)) << c.name;
    EXPECT_THAT(a.body, StartsWith(c.bodyStart)) << c.name;
  }
}

// FreePort supplies a port with no listener. The send fails to connect, the read fails and resets
// n from 99 to 0, and there are no headers to query.
TEST(InetTest, NoAnswerMeansFailedSendEmptyReadsAndNoHeaders) {
  const int closedPort = FreePort();
  InternetHandlePtr session{InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  InternetHandlePtr connection{InternetConnectA(session.get(), "127.0.0.1", static_cast<INTERNET_PORT>(closedPort),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  InternetHandlePtr request{HttpOpenRequestA(connection.get(), "GET", "/", "HTTP/1.1", nullptr, nullptr, 0, 0)};
  EXPECT_FALSE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  char buffer[16];
  // The value 99 proves the failed read writes zero rather than leaving n alone.
  DWORD n = 99;
  EXPECT_FALSE(InternetReadFile(request.get(), buffer, sizeof buffer, &n));
  EXPECT_EQ(n, 0u);
  DWORD size = sizeof buffer;
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

// Fifty handles are opened and closed one after another, and none gets the value of one already
// closed.
TEST(InetTest, HandleValuesAreNeverReused) {
  std::vector<HINTERNET> closed;
  for (int i = 0; i < 50; ++i) {
    HINTERNET h = InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_THAT(closed, Not(::testing::Contains(h)));
    ASSERT_TRUE(InternetCloseHandle(h));
    closed.push_back(h);
  }
  // A stale value is refused, never taken for a newer handle.
  InternetHandlePtr live{InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  // The last closed value is used while a live handle exists. It must still be refused with
  // ERROR_INVALID_HANDLE rather than resolve to the live one.
  EXPECT_EQ(InternetConnectA(closed.back(), "h", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Handles are checked for null and for kind, and a second close fails. HttpOpenRequestA wants a
// connection, not a session. A service other than INTERNET_SERVICE_HTTP (here 1) gets no
// connection, and a proxy session with an empty proxy list is refused.
TEST(InetTest, HandlesAreCheckedAndClosedOnce) {
  EXPECT_EQ(InternetConnectA(nullptr, "h", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HINTERNET session = InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(HttpOpenRequestA(session, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_EQ(InternetConnectA(session, "h", 80, nullptr, nullptr, 1, 0, 0), nullptr);
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetCloseHandle(nullptr));
  EXPECT_EQ(InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, "", nullptr, 0), nullptr);
}

// Each Fetch opens its own session, yet a cookie set by one is echoed by the next, so the store
// outlives sessions. Ending the browser session on a null handle clears it.
// INTERNET_FLAG_NO_COOKIES keeps a request from both storing and sending cookies.
TEST(InetTest, CookieStoreIsSharedUnlessTheRequestKeepsOut) {
  TestServer server;
  // Clears cookies left by any earlier test, so the first echo can expect "".
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  // Kept out: nothing stored.
  ASSERT_TRUE(Fetch({.port = server.port(), .target = "/cookies/set?kept=out", .flags = INTERNET_FLAG_NO_COOKIES}).sent);
  EXPECT_EQ(Fetch({.port = server.port(), .target = "/cookies/echo"}).body, "");
  // Stored, sent by a later request, withheld from a request that keeps out.
  ASSERT_TRUE(Fetch({.port = server.port(), .target = "/cookies/set?shared=1"}).sent);
  EXPECT_EQ(Fetch({.port = server.port(), .target = "/cookies/echo"}).body, "shared=1");
  EXPECT_EQ(Fetch({.port = server.port(), .target = "/cookies/echo", .flags = INTERNET_FLAG_NO_COOKIES}).body, "");
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  EXPECT_EQ(Fetch({.port = server.port(), .target = "/cookies/echo"}).body, "");
}

// Four threads each make ten pairs of requests: one sets cookie tN=k and one fetches 5000 pattern
// bytes. Every pair must succeed, and the shared store must end with each thread's last value,
// t0=9 through t3=9, with later values replacing earlier ones.
TEST(InetTest, RequestsOnSeveralThreadsAtOnce) {
  TestServer server;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int i = 0; i < 4; ++i) {
    // i is captured by value so each thread keeps its own index. good[i] is written only by thread
    // i and read only after every join.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        const std::string set = "/cookies/set?t" + std::to_string(i) + "=" + std::to_string(k);
        const Answer a = Fetch({.port = server.port(), .target = set});
        const Answer b = Fetch({.port = server.port(), .target = "/bytes?n=5000"});
        if (a.body == "set" && b.body == PatternBytes(5000)) ++good[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(good, ::testing::Each(10));
  const std::string cookies = Fetch({.port = server.port(), .target = "/cookies/echo"}).body;
  for (int i = 0; i < 4; ++i) EXPECT_THAT(cookies, HasSubstr("t" + std::to_string(i) + "=9"));
  // The store is cleared again so these forty cookies do not reach later tests.
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
}

// ---------------------------------------------------------------------------
// Certificates.

class InetTlsTest : public ::testing::Test {
 protected:
  // One temporary folder and one self-signed certificate serve every test in the suite. They are
  // built here once and reached through static pointers.
  static void SetUpTestSuite() {
    dir_ = new TempFolder;
    cert_ = new SelfSignedCertificate(dir_->path().string());
  }
  // The certificate is deleted before the folder it was written into, the reverse of creation.
  static void TearDownTestSuite() {
    delete cert_;
    delete dir_;
  }
  static TempFolder* dir_;
  static SelfSignedCertificate* cert_;
};
TempFolder* InetTlsTest::dir_ = nullptr;
SelfSignedCertificate* InetTlsTest::cert_ = nullptr;

// A self-signed certificate is refused with ERROR_INTERNET_SEC_CERT_SELF_SIGNED unless the
// unknown-CA problem is ignored; ignoring other problems does not help. A refused request leaves
// no body and no headers.
TEST_F(InetTlsTest, CertificatesAreCheckedUnlessTheCallerIgnoresTheProblem) {
  TestServer server(cert_->certFile, cert_->keyFile);
  const struct {
    std::string host;
    DWORD ignore;
    bool accepted;
    DWORD error;
  } cases[] = {
      {"127.0.0.1", 0, false, ERROR_INTERNET_SEC_CERT_SELF_SIGNED},
      {"127.0.0.1", SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP | SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS, false,
       ERROR_INTERNET_SEC_CERT_SELF_SIGNED},
      {"127.0.0.1", SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, false, ERROR_INTERNET_SEC_CERT_SELF_SIGNED},
      {"127.0.0.1", SECURITY_FLAG_IGNORE_UNKNOWN_CA, true, 0},
      {"127.0.0.1", 0x1F380, true, 0},
      // The certificate names 127.0.0.1 only.
      {"localhost", SECURITY_FLAG_IGNORE_UNKNOWN_CA, false, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"localhost", SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID, true, 0},
  };
  for (const auto& c : cases) {
    const Answer a = Fetch({.host = c.host, .port = server.port(), .target = "/echo/tls",
                            .flags = INTERNET_FLAG_SECURE, .securityFlags = c.ignore});
    EXPECT_EQ(a.sent, c.accepted) << c.host << " " << std::hex << c.ignore;
    if (c.accepted) {
      // The echo endpoint's lines end in a bare LF, unlike the raw server's CRLF.
      EXPECT_THAT(a.body, StartsWith("GET /echo/tls HTTP/1.1\n"));
    } else {
      EXPECT_EQ(a.error, c.error) << c.host << " " << std::hex << c.ignore;
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(a.headers, "");
    }
  }
}

// With the test certificate given as the CA file (set process-wide on a null handle), secure
// requests pass without any ignore flag. Clearing the option with a null buffer brings back the
// self-signed error.
TEST_F(InetTlsTest, ACaFileOfOurOwnVouchesForItsServers) {
  TestServer server(cert_->certFile, cert_->keyFile);
  // Copied because the option takes a mutable buffer, and the length is passed without a
  // terminator.
  std::string caFile = cert_->certFile;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CA_FILE, caFile.data(), static_cast<DWORD>(caFile.size())));
  // Twice: the second request resumes the first one's TLS session.
  for (int i = 0; i < 2; ++i) {
    const Answer a = Fetch({.port = server.port(), .target = "/echo/ca", .flags = INTERNET_FLAG_SECURE});
    EXPECT_TRUE(a.sent) << a.error;
    EXPECT_THAT(a.body, StartsWith("GET /echo/ca HTTP/1.1\n"));
  }
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CA_FILE, nullptr, 0));
  const Answer a = Fetch({.port = server.port(), .target = "/echo/ca", .flags = INTERNET_FLAG_SECURE});
  EXPECT_FALSE(a.sent);
  EXPECT_EQ(a.error, ERROR_INTERNET_SEC_CERT_SELF_SIGNED);
}

// A bundle of a hundred and more certificates costs far more to parse than a
// request on loopback: the thread's requests after its first use the store
// parsed then, so the file is opened once, not once per request.
TEST_F(InetTlsTest, TheCaFileIsReadOncePerThread) {
  // inotify counts how often the layer opens the CA file across three secure requests on this
  // thread. Exactly one open is expected.
  TestServer server(cert_->certFile, cert_->keyFile);
  TempFolder dir;
  // A file of this test's own, so no one else's open is counted.
  const std::string caFile = (dir.path() / "ca.pem").string();
  std::filesystem::copy_file(cert_->certFile, caFile);
  // IN_NONBLOCK makes read return -1 once the queue is drained, and that is what ends the loop
  // below.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes too: the queue merges an event with the same one just before it.
  ASSERT_GE(inotify_add_watch(watch, caFile.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  std::string path = caFile;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CA_FILE, path.data(), static_cast<DWORD>(path.size())));
  for (int i = 0; i < 3; ++i) {
    const Answer a = Fetch({.port = server.port(), .target = "/echo/once", .flags = INTERNET_FLAG_SECURE});
    EXPECT_TRUE(a.sent) << a.error;
  }
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CA_FILE, nullptr, 0));
  // Each open was queued as it happened; nothing to wait for.
  int opens = 0;
  // The buffer is aligned so its start can be read as an inotify_event. Events have variable
  // length: each is the fixed header plus len bytes of name, which is how at steps from one event
  // to the next.
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_OPEN) ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  EXPECT_EQ(opens, 1);
}

// tinyproxy shows which scheme each proxy-list form serves. Plain HTTP is forwarded, and the
// echoed request then carries tinyproxy's Via line. HTTPS goes through a CONNECT tunnel, which
// appears in the proxy's log.
TEST_F(InetTlsTest, ProxyListFormsServeTheirSchemes) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  TestServer plain;
  TestServer secure(cert_->certFile, cert_->keyFile);
  // The CONNECT line the proxy should log for the tunnel to the first secure server.
  const std::string connectLine = "CONNECT 127.0.0.1:" + std::to_string(secure.port());

  // "host:port" serves plain HTTP (forwarded, with tinyproxy's Via line) ...
  Answer a = Fetch({.port = plain.port(), .target = "/echo/a", .accessType = INTERNET_OPEN_TYPE_PROXY,
                    .proxy = proxy.address()});
  ASSERT_TRUE(a.sent);
  EXPECT_THAT(a.body, HasSubstr("\nVia: "));
  // ... and HTTPS through a tunnel.
  a = Fetch({.port = secure.port(), .target = "/echo/b", .flags = INTERNET_FLAG_SECURE,
             .securityFlags = SECURITY_FLAG_IGNORE_UNKNOWN_CA, .accessType = INTERNET_OPEN_TYPE_PROXY,
             .proxy = proxy.address()});
  ASSERT_TRUE(a.sent) << a.error;
  EXPECT_THAT(a.body, StartsWith("GET /echo/b HTTP/1.1\n"));
  EXPECT_THAT(a.headers, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(proxy.Log(), HasSubstr(connectLine));

  // "http=host:port" serves plain HTTP only; HTTPS goes direct.
  a = Fetch({.port = plain.port(), .target = "/echo/c", .accessType = INTERNET_OPEN_TYPE_PROXY,
             .proxy = "http=" + proxy.address()});
  ASSERT_TRUE(a.sent);
  EXPECT_THAT(a.body, HasSubstr("\nVia: "));
  // A fresh server with its own port, so the log check below cannot match the CONNECT logged
  // earlier for the first secure server.
  TestServer secure2(cert_->certFile, cert_->keyFile);
  a = Fetch({.port = secure2.port(), .target = "/echo/d", .flags = INTERNET_FLAG_SECURE,
             .securityFlags = SECURITY_FLAG_IGNORE_UNKNOWN_CA, .accessType = INTERNET_OPEN_TYPE_PROXY,
             .proxy = "http=" + proxy.address()});
  ASSERT_TRUE(a.sent);
  EXPECT_THAT(a.body, StartsWith("GET /echo/d HTTP/1.1\n"));
  EXPECT_THAT(proxy.Log(), Not(HasSubstr("CONNECT 127.0.0.1:" + std::to_string(secure2.port()))));

  // A direct session never uses a proxy.
  a = Fetch({.port = plain.port(), .target = "/echo/e"});
  EXPECT_THAT(a.body, Not(HasSubstr("\nVia: ")));
}

// Hosts a bypass list names, as curl reads no_proxy; and the proxy of each
// scheme from a list and from the environment.
TEST(ProxyRouteTest, BypassAndRoutes) {
  // Matching follows the hosts in the cases below. Matching ignores letter case and a trailing
  // dot, and a leading dot in the list is ignored as well. A suffix counts only on a label
  // boundary, so "myexample.org" is not "example.org". Commas, semicolons and spaces all separate
  // entries, CIDR ranges work, "*" matches everything, "*.example" is no wildcard, and an empty
  // list matches nothing.
  struct Case {
    std::string host;
    std::string bypass;
    bool bypasses;
  };
  const Case cases[] = {
      {"example.org", "example.org", true},
      {"www.Example.ORG", ".example.org", true},
      {"myexample.org", "example.org", false},
      {"example.org.", "example.org", true},
      {"a.example.org", "other.org, example.org", true},
      {"a.example.org", "other.org;example.org", true},
      {"a.example.org", "other.org example.org", true},
      {"127.0.0.1", "127.0.0.0/8", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", false},
      {"10.1.2.3", "10.0.0.0/16", false},
      {"10.0.200.3", "10.0.0.0/16", true},
      {"anything.example", "*", true},
      {"anything.example", "*.example", false},
      {"example.org", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BypassesProxy(c.host, c.bypass), c.bypasses) << c.host << " / " << c.bypass;

  const ProxyRoute list = ProxyRouteOfList("p.example https=socks5h://s.example:1080;http=q.example:81", "x.org");
  EXPECT_EQ(list.forHttp, "http://q.example:81");
  EXPECT_EQ(list.forHttps, "socks5h://s.example:1080");
  EXPECT_EQ(ProxyRouteOfList("p.example", "").forHttps, "http://p.example:80");
  // With false the plain-HTTP route is used. a.x.org falls under the bypass list "x.org", so it
  // gets no proxy, while a.y.org gets q.example.
  EXPECT_EQ(ProxyForHost(list, false, "a.x.org"), "");
  EXPECT_EQ(ProxyForHost(list, false, "a.y.org"), "http://q.example:81");

  ::setenv("HTTP_PROXY", "http://capital.example:1", 1);
  ::setenv("http_proxy", "http://small.example:2", 1);
  ::setenv("ALL_PROXY", "socks5h://all.example:3", 1);
  ::setenv("no_proxy", "local.example", 1);
  // Here lower-case http_proxy wins over HTTP_PROXY, HTTPS falls back to ALL_PROXY, and no_proxy
  // becomes the bypass list. These variables are process-wide, which is why the test unsets them
  // all before it ends.
  const ProxyRoute environment = ProxyRouteOfEnvironment();
  EXPECT_EQ(environment.forHttp, "http://small.example:2");
  EXPECT_EQ(environment.forHttps, "socks5h://all.example:3");
  EXPECT_EQ(environment.bypass, "local.example");
  ::unsetenv("http_proxy");
  // With the lower-case name gone, the upper-case HTTP_PROXY is used.
  EXPECT_EQ(ProxyRouteOfEnvironment().forHttp, "http://capital.example:1");
  for (const char* name : {"HTTP_PROXY", "ALL_PROXY", "no_proxy"}) ::unsetenv(name);
  EXPECT_EQ(ProxyRouteOfEnvironment().forHttp, "");
}

// ---------------------------------------------------------------------------
// Time-outs.

TEST(InetTimeoutTest, HungServerFailsAfterTheReceiveTimeout) {
  // This RawServer accepts the connection and never answers. A 300 ms receive time-out on the
  // session makes the send fail with ERROR_INTERNET_TIMEOUT after a single accepted connection.
  RawServer hung(true);
  const auto start = std::chrono::steady_clock::now();
  const Answer a = Fetch({.port = hung.port(), .receiveTimeoutMs = 300});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(a.sent);
  EXPECT_EQ(a.error, ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(hung.accepted(), 1);
  // Far below the 60 s default: the short time-out was the one in force.
  EXPECT_LT(elapsed, kDeadline);
}

// Also what RequestPage, which sets no time-out of its own, runs under.
TEST(InetTimeoutTest, ProcessDefaultTimeoutReachesNewSessions) {
  // The process-wide default is set on a null handle before Fetch opens its session. The new
  // session must pick up 300 ms even though it sets no time-out itself.
  RawServer hung(true);
  DWORD ms = 300;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  // Under the 60 s default the watchdog would end the request first, as
  // cancelled rather than timed out.
  CancelToken watchdog, done;
  std::thread watching([&] {
    if (done.WaitFor(kDeadline)) watchdog.Cancel();
  });
  const Answer a = Fetch({.port = hung.port(), .cancel = &watchdog});
  // Signalling done as soon as Fetch returns lets the watching thread finish before the join.
  done.Cancel();
  watching.join();
  // The default is restored before the result is checked, so later tests run under it.
  ms = 0;  // back to the default
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  EXPECT_FALSE(a.sent);
  EXPECT_EQ(a.error, ERROR_INTERNET_TIMEOUT);
  // A length of 2 is refused with ERROR_INTERNET_BAD_OPTION_LENGTH, since the option wants a whole
  // DWORD.
  EXPECT_FALSE(InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, 2));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_BAD_OPTION_LENGTH);
}

// Two requests hang on the same silent server, each with its own token. r.firstEnded shows
// cancelling the first ended its request, and r.secondRanOn shows the other request kept running
// after that. Both finally end with ERROR_INTERNET_OPERATION_CANCELLED.
TEST(InetAbortTest, CancelTokenEndsItsRequestOnlyAndAtOnce) {
  RawServer hung(true);
  CancelToken first;
  CancelToken second;
  Answer a;
  Answer b;
  // Default 60 s receive time-out: only the tokens can end these early.
  const CancelOfTwo r = CancelFirstOfTwo(
      hung, first, second, [&] { a = Fetch({.port = hung.port(), .target = "/one", .cancel = &first}); },
      [&] { b = Fetch({.port = hung.port(), .target = "/two", .cancel = &second}); });
  ASSERT_TRUE(r.arrived) << "the requests never arrived";
  EXPECT_TRUE(r.firstEnded);
  EXPECT_TRUE(r.secondRanOn) << "the other token's request ended too";
  EXPECT_FALSE(a.sent);
  EXPECT_EQ(a.error, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(b.error, ERROR_INTERNET_OPERATION_CANCELLED);

  // A send on a cancelled token fails before anything goes out.
  const int before = hung.accepted();
  // The first token is still cancelled from above, so this send fails and the accept count stays
  // unchanged.
  const Answer late = Fetch({.port = hung.port(), .cancel = &first});
  EXPECT_FALSE(late.sent);
  EXPECT_EQ(late.error, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(hung.accepted(), before);

  // The option belongs to requests, and takes exactly one pointer.
  InternetHandlePtr session{InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  // The option is set on a session handle here, which refuses it with
  // ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
  CancelToken* token = &first;
  EXPECT_FALSE(InternetSetOptionA(session.get(), INTERNET_OPTION_CANCEL_TOKEN, &token, sizeof token));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
}

// The request handle is a raw HINTERNET because the main thread closes it while another thread's
// send waits on the silent server. That send must then fail as cancelled, and a second close of
// the same value fails.
TEST(InetAbortTest, ClosingARequestInFlightEndsItsSend) {
  RawServer hung(true);
  InternetHandlePtr session{InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  InternetHandlePtr connection{InternetConnectA(session.get(), "127.0.0.1", static_cast<INTERNET_PORT>(hung.port()),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  HINTERNET request = HttpOpenRequestA(connection.get(), "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(request, nullptr);
  // done is polled while the worker runs, so it is atomic. sent and error are read only after the
  // join.
  std::atomic<bool> done{false};
  bool sent = true;
  DWORD error = 0;
  std::thread worker([&] {
    sent = HttpSendRequestA(request, nullptr, 0, nullptr, 0);
    error = GetLastError();
    done = true;
  });
  // Waiting for the accept makes the close land while the send is in flight, not before it starts.
  ASSERT_TRUE(WaitUntil([&] { return hung.accepted() == 1; })) << "the request never arrived";
  EXPECT_TRUE(InternetCloseHandle(request));
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, kDeadline));
  worker.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_FALSE(InternetCloseHandle(request));
}

// ---------------------------------------------------------------------------
// Bounds a request can be given.

TEST(InetBoundsTest, TricklingAndOversizedBodiesEndWithTheirErrors) {
  // A total time-out bounds the whole request even while bytes keep trickling in. A speed floor of
  // 100 bytes/s over a 300 ms window ends a trickle that is too slow. The body cap fails a body
  // above it, whether announced or chunked, with no bytes handed over. A body exactly at the cap
  // passes, and a redirect's own body is not counted.
  TestServer server;
  const struct {
    std::string name;
    Call call;
    bool sent;
    DWORD error;
    std::size_t bodyBytes;
  } cases[] = {
      // One byte every 50 ms resets the 60 s silence time-out forever.
      {"trickle past the total time-out", {.target = "/trickle?every=50", .totalTimeoutMs = 400}, false,
       ERROR_INTERNET_TIMEOUT, 0},
      {"trickle below the floor", {.target = "/trickle?every=50", .lowSpeed = {.bytesPerSecond = 100, .windowMs = 300}},
       false, ERROR_INTERNET_TIMEOUT, 0},
      {"fast body above the floor", {.target = "/bytes?n=200000", .lowSpeed = {.bytesPerSecond = 100, .windowMs = 300}},
       true, 0, 200000},
      {"fast body within the time-out", {.target = "/bytes?n=200000", .totalTimeoutMs = 20000}, true, 0, 200000},
      {"announced body over the cap", {.target = "/bytes?n=100001", .maxBodyBytes = 100000}, false,
       ERROR_INTERNET_BODY_TOO_LARGE, 0},
      {"chunked body over the cap", {.target = "/chunked?n=300001", .maxBodyBytes = 300000}, false,
       ERROR_INTERNET_BODY_TOO_LARGE, 0},
      {"chunked body at the cap", {.target = "/chunked?n=300000", .maxBodyBytes = 300000}, true, 0, 300000},
      {"redirect body not capped", {.target = "/redirect?to=/bytes%3Fn%3D10", .maxBodyBytes = 10}, true, 0, 10},
  };
  for (const auto& c : cases) {
    // Copied so the port, known only once the server runs, can be filled in.
    Call call = c.call;
    call.port = server.port();
    const auto start = std::chrono::steady_clock::now();
    const Answer a = Fetch(call);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(a.sent, c.sent) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
    EXPECT_EQ(a.body.size(), c.bodyBytes) << c.name;
    // Far below the 60 s of silence that would end a trickle otherwise.
    EXPECT_LT(elapsed, kDeadline) << c.name;
  }
}

// InternetReadWholeBody fails before a send. After a 10-byte InternetReadFile it returns the
// remaining 4990 bytes. A second call replaces body with "", and a plain read after that returns
// true with zero bytes.
TEST(InetBoundsTest, BodyHandedOverWholeAfterPartialReads) {
  TestServer server;
  InternetHandlePtr session{InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  InternetHandlePtr connection{InternetConnectA(session.get(), "127.0.0.1", static_cast<INTERNET_PORT>(server.port()),
                                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  InternetHandlePtr request{
      HttpOpenRequestA(connection.get(), "GET", "/bytes?n=5000", nullptr, nullptr, nullptr, 0, 0)};
  std::string body;
  EXPECT_FALSE(InternetReadWholeBody(request.get(), &body));
  ASSERT_TRUE(HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
  char head[10];
  DWORD n = 0;
  ASSERT_TRUE(InternetReadFile(request.get(), head, sizeof head, &n));
  ASSERT_TRUE(InternetReadWholeBody(request.get(), &body));
  EXPECT_EQ(std::string(head, n) + body, PatternBytes(5000));
  ASSERT_TRUE(InternetReadWholeBody(request.get(), &body));
  EXPECT_EQ(body, "");
  ASSERT_TRUE(InternetReadFile(request.get(), head, sizeof head, &n));
  EXPECT_EQ(n, 0u);
}

// ---------------------------------------------------------------------------
// Redirects.

TEST(InetRedirectTest, AddressesInsideTheUsersNetwork) {
  // The inward ranges shown are loopback, 10/8, 172.16/12 (172.15 and 172.32 fall outside),
  // 192.168/16, 169.254/16, 100.64/10 (100.128 falls outside) and 0.0.0.0. For IPv6 they are ::1,
  // ::, fe80:: and fc00::/7, with a v4-mapped address judged by its IPv4 part. Names and the empty
  // string are not addresses and answer false.
  const struct {
    const char* address;
    bool inward;
  } cases[] = {
      {"127.0.0.1", true},     {"127.255.0.9", true},     {"10.1.2.3", true},       {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.32.0.1", false},    {"172.15.0.1", false},    {"192.168.0.1", true},
      {"192.169.0.1", false},  {"169.254.1.1", true},     {"100.64.0.1", true},     {"100.128.0.1", false},
      {"0.0.0.0", true},       {"198.51.100.1", false},   {"8.8.8.8", false},       {"::1", true},
      {"::", true},            {"fe80::1", true},         {"fc00::1", true},        {"fd12::1", true},
      {"2001:db8::1", false},  {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"::2", false},
      {"localhost", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInwardAddress(c.address), c.inward) << c.address;
}

// Every spelling of an address inside that libcurl or a proxy would take,
// as a URL's host gives it.
TEST(InetRedirectTest, HostsInsideInEverySpelling) {
  const struct {
    const char* host;
    bool lookUp;
    bool inward;
  } cases[] = {
      {"127.0.0.1", false, true},       {"0x7f000001", false, true},      {"0X7F000001", false, true},
      {"2130706433", false, true},      {"0177.0.0.1", false, true},      {"127.1", false, true},
      {"0x7f.1", false, true},          {"0.0.0.0", false, true},         {"0", false, true},
      {"10.1.2.3", false, true},        {"192.168.0.1", false, true},     {"172.16.5.4", false, true},
      {"100.64.0.1", false, true},      {"169.254.169.254", false, true}, {"127.0.0.1.", false, true},
      {"[::1]", false, true},           {"::1", false, true},             {"[fe80::1%25eth0]", false, true},
      {"[fd00::1]", false, true},       {"[::ffff:127.0.0.1]", false, true}, {"[::ffff:7f00:1]", false, true},
      {"localhost", false, true},       {"LOCALHOST.", false, true},      {"a.localhost", false, true},
      {"localhost", true, true},
      // Outside, or not known here to be inside.
      {"198.51.100.1", false, false},   {"3325256705", false, false},     {"[2001:db8::1]", false, false},
      {"notlocalhost", false, false},   {"localhost.example", false, false}, {"0x7f000001.example", false, false},
      {"name.invalid", true, false},    {"", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInwardHost(c.host, c.lookUp), c.inward) << c.host;
}

// A redirect loop ends with ERROR_HTTP_REDIRECT_FAILED. A redirect to ftp is refused even without
// the inward flag, and so is one to file.
TEST(InetRedirectTest, LoopsAndOtherSchemesEndWithTheirErrors) {
  TestServer server;
  const struct {
    std::string target;
    DWORD flags, error;
  } cases[] = {
      {"/loop", 0, ERROR_HTTP_REDIRECT_FAILED},
      {"/redirect?to=ftp://127.0.0.1/x", 0, ERROR_INTERNET_REDIRECT_REFUSED},
      {"/redirect?to=file:///etc/passwd", INTERNET_FLAG_NO_INWARD_REDIRECT, ERROR_INTERNET_REDIRECT_REFUSED},
  };
  for (const auto& c : cases) {
    const Answer a = Fetch({.port = server.port(), .target = c.target, .flags = c.flags});
    EXPECT_FALSE(a.sent) << c.target;
    EXPECT_EQ(a.error, c.error) << c.target;
  }
  // A server inside may send the request anywhere inside.
  const Answer a = Fetch({.port = server.port(), .target = "/redirect?to=http://127.0.0.2:" +
                                                            std::to_string(server.port()) + "/echo/x",
                          .flags = INTERNET_FLAG_NO_INWARD_REDIRECT});
  EXPECT_FALSE(a.sent) << "127.0.0.2 is not served";  // the server listens on 127.0.0.1 only
  EXPECT_EQ(a.error, ERROR_INTERNET_CANNOT_CONNECT);
}

// Runs in a network namespace of its own (see the test below): the
// documentation address 198.51.100.1 plays a server outside.
TEST(InetNamespaceTest, ServerOutsideCannotSendARequestInward) {
  // The environment variable is what marks the rerun inside the namespace. Outside it the test
  // would alter the host's own loopback, so it skips.
  if (!RunningInside("DOI_HARVEST_IN_NETNS")) GTEST_SKIP() << "runs only inside the namespace the test below makes";
  ASSERT_EQ(std::system("ip link set lo up && ip addr add 198.51.100.1/32 dev lo"), 0);
  TestServer outside("198.51.100.1");
  TestServer inside;
  RawServer target;
  const std::string outsideHost = "198.51.100.1";
  // target is a RawServer whose accept count shows whether a refused request reached inside.
  // Nested redirect targets percent-encode their query so the inner to= survives the outer one.
  // Cases with an empty to fetch /direct with no redirect at all.
  const struct {
    std::string name, host;
    int port;
    std::string to;
    DWORD flags;
    std::string linkedFrom;
    bool sent;
    DWORD error;
  } cases[] = {
      {"outside to loopback", outsideHost, outside.port(), target.base() + "/x", INTERNET_FLAG_NO_INWARD_REDIRECT, "",
       false, ERROR_INTERNET_ADDRESS_REFUSED},
      {"outside to outside", outsideHost, outside.port(), outside.base() + "/echo/o", INTERNET_FLAG_NO_INWARD_REDIRECT,
       "", true, 0},
      {"inside to inside", "127.0.0.1", inside.port(), target.base() + "/i", INTERNET_FLAG_NO_INWARD_REDIRECT, "", true,
       0},
      {"inside to outside to inside", "127.0.0.1", inside.port(),
       outside.base() + "/redirect%3Fto%3D" + target.base() + "/x", INTERNET_FLAG_NO_INWARD_REDIRECT, "", false,
       ERROR_INTERNET_ADDRESS_REFUSED},
      {"outside to loopback, check off", outsideHost, outside.port(), target.base() + "/off", 0, "", true, 0},
      // The first hop of a request linked from a page: judged as a redirect
      // from that page's server.
      {"linked from outside, inward", "127.0.0.1", target.port(), "", INTERNET_FLAG_NO_INWARD_REDIRECT, outsideHost,
       false, ERROR_INTERNET_ADDRESS_REFUSED},
      {"linked from outside, inward by name", "localhost", target.port(), "", INTERNET_FLAG_NO_INWARD_REDIRECT,
       outsideHost, false, ERROR_INTERNET_ADDRESS_REFUSED},
      {"linked from outside, outward", outsideHost, outside.port(), "", INTERNET_FLAG_NO_INWARD_REDIRECT, outsideHost,
       true, 0},
      {"linked from inside, inward", "127.0.0.1", target.port(), "", INTERNET_FLAG_NO_INWARD_REDIRECT, "localhost",
       true, 0},
  };
  for (const auto& c : cases) {
    const int before = target.accepted();
    const Answer a = Fetch({.host = c.host,
                            .port = c.port,
                            .target = c.to.empty() ? "/direct" : "/redirect?to=" + c.to,
                            .flags = c.flags,
                            .linkedFrom = c.linkedFrom});
    EXPECT_EQ(a.sent, c.sent) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
    if (!c.sent) {
      // An unchanged count means the refusal came before any connection to the server inside.
      EXPECT_EQ(target.accepted(), before) << c.name << ": a connection reached the server inside";
    }
  }
}

// Reruns the namespace test under "unshare -n" with the marker variable set, and expects exactly
// one inner test to pass. A machine that cannot make a network namespace skips with the reason
// given.
TEST(InetRedirectTest, RedirectInwardRefusedEndToEndInANetworkNamespace) {
  if (const auto why = NetworkNamespaceUnavailable()) GTEST_SKIP() << *why;
  const Rerun inner = RerunUnder({"unshare", "-n"}, "InetNamespaceTest.*", "DOI_HARVEST_IN_NETNS");
  ExpectInnerTestsPassed(inner, 1);
}

}  // namespace
