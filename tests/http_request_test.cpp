// RequestPage against real servers on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/headers.h"
#include "http/request.h"
#include "inet/inet.h"
#include "cancel_calls.h"
#include "deadline.h"
#include "http_servers.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// A whole header line without its trailing CRLF, passed as extraHeaders; the expected head in the
// first test shows it goes out in place of the default agent, between Host and Accept.
const std::string kMobile =
    "User-Agent: Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/96.0.4664.45 Mobile Safari/537.36";

// The cookies the shared store sends, in any order.
TextList StoreCookies(const TestServer& server) {
  // No submitCookies are given, so the Cookie header that /cookies/echo returns is whatever the
  // shared store holds; it is split on "; " because the store's order is not fixed.
  return SplitText(RequestPage(server.base() + "/cookies/echo"), "; ");
}

// Each test gets its own TestServer on a fresh port; the ASSERT in SetUp stops the test if ending
// the WinINet browser session fails, since leftover cookies would then skew the cookie checks.
class RequestPageTest : public ::testing::Test {
 protected:
  // Cookies of one test must not reach the next.
  void SetUp() override { ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0)); }
  TestServer server_;
};

// RawServer answers with the exact bytes it received, so the page is the whole request head:
// request line, Host with port, the given agent, then the completed Accept, Referer (the URL
// itself) and Accept-Language, with no body for method 0.
TEST_F(RequestPageTest, CollectionRunCallSendsExactlyThisHead) {
  RawServer raw;
  // Of this target's characters only < and > get escaped (%3C, %3E); the parentheses, colons and
  // semicolon go out literally.
  const std::string doi = "10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D";
  const std::string url = raw.base() + "/" + doi;
  const Bytes page = RequestPage(url, {.method = 0, .extraHeaders = kMobile, .completeHeaders = true});
  const std::string expected = "GET /10.1002/(SICI)1097-4636(199706)35:4%3C477::AID-JBM8%3E3.0.CO;2-D HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + std::to_string(raw.port()) + "\r\n" +
                               kMobile + "\r\nAccept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\n\r\n";
  EXPECT_EQ(page, expected);
}

// Each path holds bytes that could end or split the request line: LF becomes %0A, space %20 and CR
// LF %0D%0A, so "X-Injected: 1" stays inside the target; '#' goes out as %23 rather than cutting
// the fragment, "../" is kept and the existing %41 is not escaped again.
TEST_F(RequestPageTest, TargetsArriveWholeOnOneRequestLine) {
  RawServer raw;
  const struct {
    std::string path, line;
  } cases[] = {
      {"/10.1000/a\nb", "GET /10.1000/a%0Ab HTTP/1.1\r\n"},
      {"/10.1000/a b\r\nX-Injected: 1", "GET /10.1000/a%20b%0D%0AX-Injected:%201 HTTP/1.1\r\n"},
      {"/x/../y?q=%41#f", "GET /x/../y?q=%41%23f HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    const Bytes page = RequestPage(raw.base() + c.path);
    EXPECT_THAT(page, StartsWith(c.line)) << c.path;
    // Checks that no header line starting with X-Injected was created, in case the escaping let a
    // CR LF through.
    EXPECT_THAT(page, Not(HasSubstr("\r\nX-Injected"))) << c.path;
  }
}

// Methods 0 to 7 map to the listed verbs, and 9 and -1 both fall back to a bodiless GET; body says
// whether postText "k=v" goes out after the blank line, and only POST gets the form Content-Type.
TEST_F(RequestPageTest, MethodTableHeadersAndBodies) {
  RawServer raw;
  const std::string url = raw.base() + "/echo/m?x=1";
  const struct {
    int method;
    std::string verb;
    bool body, contentType;
  } cases[] = {
      {0, "GET", false, false},     {1, "POST", true, true},     {2, "HEAD", false, false},
      {3, "PUT", true, false},      {4, "OPTIONS", true, false}, {5, "DELETE", true, false},
      {6, "TRACE", true, false},    {7, "CONNECT", true, false}, {9, "GET", false, false},
      {-1, "GET", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + " " + std::to_string(c.method));
    Text headers;
    const Bytes page = RequestPage(url, {.method = c.method, .postText = "k=v", .returnedHeaders = &headers});
    // RawServer answers every request with 200, so this only checks that returnedHeaders receives
    // the status line with CRLF endings.
    EXPECT_THAT(headers, StartsWith("HTTP/1.1 200 OK\r\n"));
    if (c.verb == "HEAD") {
      // The raw server does send a body, but a HEAD response's body is not read, so the page stays
      // empty.
      EXPECT_EQ(page, "");
      continue;
    }
    EXPECT_THAT(page, StartsWith(c.verb + " /echo/m?x=1 HTTP/1.1\r\n"));
    // With no agent in extraHeaders the library's default agent is sent.
    EXPECT_THAT(page, HasSubstr("\r\nUser-Agent: " + std::string(kDefaultUserAgent) + "\r\n"));
    EXPECT_THAT(page, HasSubstr("\r\nAccept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\n"));
    EXPECT_EQ(page.ends_with("\r\n\r\nk=v"), c.body);
    EXPECT_EQ(page.find("Content-Type: application/x-www-form-urlencoded") != std::string::npos, c.contentType);
    // No Expect header goes out with a body, so the raw server, which answers as soon as
    // Content-Length bytes arrive, is never left waiting for a continue.
    EXPECT_THAT(page, Not(HasSubstr("Expect:")));
  }
}

// An empty postBytes is filled from postText and sent; a non-empty one is sent instead of
// postText; an empty one with no postText sends an empty body with Content-Length 0. TestServer's
// echo uses "\n" line endings, hence "\n\n".
TEST_F(RequestPageTest, PostBytesWinOverPostTextAndReceiveIt) {
  Bytes given;
  Bytes page = RequestPage(server_.base() + "/echo/p", {.method = 1, .postText = "from=text", .postBytes = &given});
  EXPECT_THAT(page, testing::EndsWith("\n\nfrom=text"));
  EXPECT_EQ(given, "from=text");

  // The explicit length 7 keeps the embedded NUL; the 9 below adds the two newlines before the
  // body.
  Bytes binary("b\0y\xfftes", 7);
  page = RequestPage(server_.base() + "/echo/p", {.method = 3, .postText = "ignored", .postBytes = &binary});
  EXPECT_THAT(page, testing::EndsWith(std::string("\n\nb\0y\xfftes", 9)));

  Bytes none;
  page = RequestPage(server_.base() + "/echo/p", {.method = 1, .postBytes = &none});
  EXPECT_THAT(page, testing::EndsWith("\n\n"));
  EXPECT_THAT(page, HasSubstr("\nContent-Length: 0\n"));
}

TEST_F(RequestPageTest, HeaderOptions) {
  // No completion, no re-casing: the block goes out as given, its agent with it.
  Bytes page = RequestPage(server_.base() + "/echo/h", {.extraHeaders = "x-custom: 1\r\nuser-agent: mine",
                                                        .completeHeaders = false, .normalizeHeaderCase = false});
  EXPECT_THAT(page, HasSubstr("\nx-custom: 1\n"));
  EXPECT_THAT(page, HasSubstr("\nuser-agent: mine\n"));
  EXPECT_THAT(page, Not(HasSubstr("Referer")));
  EXPECT_THAT(page, Not(HasSubstr("Accept")));
  // The earlier check proves "-agent" is present, so equal first and last positions mean the
  // default agent was not added beside the given one.
  EXPECT_EQ(page.find("-agent"), page.rfind("-agent"));
  // Re-cased by default; the agent line still goes out once.
  page = RequestPage(server_.base() + "/echo/h", {.extraHeaders = "x-custom: 1\r\nuser-agent: mine"});
  EXPECT_THAT(page, HasSubstr("\nX-Custom: 1\n"));
  EXPECT_THAT(page, HasSubstr("\nUser-Agent: mine\n"));
  EXPECT_EQ(page.find("-Agent"), page.rfind("-Agent"));
}

TEST_F(RequestPageTest, BodyReadInChunksArrivesWhole) {
  // 102400 bytes must arrive over many reads and still match the pattern byte for byte; n=0 gives
  // an empty page.
  EXPECT_EQ(RequestPage(server_.base() + "/bytes?n=102400"), PatternBytes(102400));
  EXPECT_EQ(RequestPage(server_.base() + "/bytes?n=1024"), PatternBytes(1024));
  EXPECT_EQ(RequestPage(server_.base() + "/bytes?n=0"), "");
}

TEST_F(RequestPageTest, CookiesCapturedMergedAndTheStore) {
  // Captured, store on: a later request without cookies of its own sends them.
  Text returned = "old";
  // returned starts as "old" to show it is overwritten, not appended to.
  RequestPage(server_.base() + "/cookies/set?a=1&b=2", {.returnedCookies = &returned});
  EXPECT_EQ(returned, "a=1; b=2");
  EXPECT_THAT(StoreCookies(server_), UnorderedElementsAre("a=1", "b=2"));

  // Submitted cookies replace the store for this request, and are merged.
  Text submit = "b=0; c=3";
  returned.clear();
  // Merge: the server's values win for shared names (b=8 replaces b=0), submitted-only names stay
  // (c=3), and the merged text is written back into submit as well.
  RequestPage(server_.base() + "/cookies/set?a=9&b=8", {.submitCookies = &submit, .returnedCookies = &returned});
  EXPECT_EQ(returned, "a=9; b=8; c=3");
  EXPECT_EQ(submit, "a=9; b=8; c=3");
  submit = "x=1";
  // Only the submitted x=1 goes out, none of the store's a=1 or b=2.
  EXPECT_EQ(RequestPage(server_.base() + "/cookies/echo", {.submitCookies = &submit}), "x=1");
  EXPECT_THAT(StoreCookies(server_), UnorderedElementsAre("a=1", "b=2"));  // the store kept its own

  // Given but empty: no Cookie line, the store stays out, the merge runs.
  Text empty;
  returned = "old";
  EXPECT_EQ(RequestPage(server_.base() + "/cookies/echo", {.submitCookies = &empty, .returnedCookies = &returned}), "");
  EXPECT_EQ(returned, "");

  // No merge when asked not to.
  submit = "c=3";
  // With completeCookies off, returned gets only the server's d=4 and submit is left untouched.
  RequestPage(server_.base() + "/cookies/set?d=4",
              {.submitCookies = &submit, .returnedCookies = &returned, .completeCookies = false});
  EXPECT_EQ(returned, "d=4");
  EXPECT_EQ(submit, "c=3");
}

TEST_F(RequestPageTest, RedirectsFollowedOrNot) {
  Text headers;
  // Followed: the page is the echo of the request to the landing path, and headers are the final
  // response's.
  EXPECT_THAT(RequestPage(server_.base() + "/redirect?to=/echo/landed", {.returnedHeaders = &headers}),
              StartsWith("GET /echo/landed HTTP/1.1\n"));
  EXPECT_THAT(headers, StartsWith("HTTP/1.1 200 OK\r\n"));
  // Not followed: the 302's own body "moved" and its Location line come back.
  EXPECT_EQ(RequestPage(server_.base() + "/redirect?to=/echo/landed", {.returnedHeaders = &headers, .noRedirect = true}),
            "moved");
  EXPECT_THAT(headers, StartsWith("HTTP/1.1 302 Found\r\n"));
  EXPECT_THAT(headers, HasSubstr("\r\nLocation: /echo/landed\r\n"));
}

// Sixty filler headers push the response head past 5000 bytes; it must come back whole, ending in
// the blank line, with the Set-Cookie sent after the fillers still captured.
TEST_F(RequestPageTest, LongResponseHeadersAreKeptWithTheirCookies) {
  Text headers;
  Text cookies;
  const Bytes page = RequestPage(server_.base() + "/bigheaders", {.returnedCookies = &cookies, .returnedHeaders = &headers});
  EXPECT_EQ(page, "big headers");
  EXPECT_GT(headers.size(), 5000u);
  EXPECT_THAT(headers, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(headers.ends_with("\r\n\r\n"));
  EXPECT_THAT(headers, HasSubstr("\r\nSet-Cookie: big=1; path=/\r\n"));
  EXPECT_EQ(cookies, "big=1");
}

TEST_F(RequestPageTest, ErrorPagesAreReturned) {
  Text headers;
  // A 404's body is returned like any other page.
  EXPECT_EQ(RequestPage(server_.base() + "/missing", {.returnedHeaders = &headers}), "no such page");
  EXPECT_THAT(headers, StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(RequestPageTest, NoResponseGivesEmptyBodyAndHeaders) {
  Text headers = "before";
  Text cookies = "before";
  // A port from FreePort that nothing listens on, so the connection is refused and both outputs
  // are cleared to "".
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x";
  EXPECT_EQ(RequestPage(closed, {.returnedCookies = &cookies, .returnedHeaders = &headers}), "");
  EXPECT_EQ(headers, "");
  EXPECT_EQ(cookies, "");

  // A port that cannot be meant ends the call before the request is opened:
  // the outputs stay as they were.
  headers = "before";
  cookies = "before";
  EXPECT_EQ(RequestPage("http://127.0.0.1:70000/x", {.returnedCookies = &cookies, .returnedHeaders = &headers}), "");
  EXPECT_EQ(headers, "before");
  EXPECT_EQ(cookies, "before");
}

TEST_F(RequestPageTest, SelfSignedCertificateIsRefused) {
  TempFolder dir;
  SelfSignedCertificate cert(dir.path().string());
  TestServer secure(cert.certFile, cert.keyFile);
  Text headers = "before";
  RequestFailure failure;
  // failure.error names the certificate fault; the page and headers come back empty.
  EXPECT_EQ(RequestPage(secure.base() + "/echo/s", {.returnedHeaders = &headers, .failure = &failure}), "");
  EXPECT_EQ(headers, "");
  EXPECT_EQ(failure.error, ERROR_INTERNET_SEC_CERT_SELF_SIGNED);
  // The secure scheme in capitals is secure too.
  std::string upper = secure.base();
  // Replaces the five letters "https" with "HTTPS".
  upper.replace(0, 5, "HTTPS");
  EXPECT_EQ(RequestPage(upper + "/echo/s"), "");
  // And a redirect to it from plain HTTP does not get past the check either.
  EXPECT_EQ(RequestPage(server_.base() + "/redirect?to=" + secure.base() + "/echo/s"), "");
}

TEST_F(RequestPageTest, ProxyForPlainAndSecureUrls) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  // Plain HTTP: "http=" + proxy, forwarded with tinyproxy's Via line.
  EXPECT_THAT(RequestPage(server_.base() + "/echo/via", {.proxy = proxy.address()}), HasSubstr("\nVia: "));
  // HTTPS: the proxy as given, reached through CONNECT (the self-signed
  // certificate is then refused).
  TempFolder dir;
  SelfSignedCertificate cert(dir.path().string());
  TestServer secure(cert.certFile, cert.keyFile);
  EXPECT_EQ(RequestPage(secure.base() + "/echo/s", {.proxy = proxy.address()}), "");
  // The proxy's log shows the CONNECT to the secure server's port, so the HTTPS call went through
  // the proxy and not around it.
  EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(secure.port())));
}

TEST_F(RequestPageTest, CancelTokenEndsItsOwnCallOnly) {
  // Both calls below hang on this server, which accepts and never answers; only a cancel can end
  // them before the time-out.
  RawServer hung(true);
  CancelToken first;
  CancelToken second;
  Bytes firstPage = "unset";
  Text firstHeaders = "before";
  // Far below the 60 s receive time-out in force.
  const CancelOfTwo r = CancelFirstOfTwo(
      hung, first, second,
      [&] { firstPage = RequestPage(hung.base() + "/a", {.returnedHeaders = &firstHeaders, .cancel = &first}); },
      [&] { RequestPage(hung.base() + "/b", {.cancel = &second}); });
  // If neither request arrived, cancelling proves nothing, so the test stops here.
  ASSERT_TRUE(r.arrived) << "the requests never arrived";
  EXPECT_TRUE(r.firstEnded);
  EXPECT_TRUE(r.secondRanOn) << "the other token's call ended too";
  // The cancelled call returns an empty page and clears the headers it was given.
  EXPECT_EQ(firstPage, "");
  EXPECT_EQ(firstHeaders, "");

  // A call on a cancelled token never reaches the server.
  RawServer raw;
  // first stays cancelled after its call ends: a new call on it returns "" without ever
  // connecting, as accepted() stays 0.
  EXPECT_EQ(RequestPage(raw.base() + "/c", {.cancel = &first}), "");
  EXPECT_EQ(raw.accepted(), 0);
  CancelToken fresh;
  // A fresh token lets the call through to the raw server's echo.
  EXPECT_THAT(RequestPage(raw.base() + "/d", {.cancel = &fresh}), StartsWith("GET /d HTTP/1.1\r\n"));
}

TEST_F(RequestPageTest, FailureReportsTheLayersErrorAndTheStatus) {
  RawServer hung(true);
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x";
  CancelToken cancelled;
  cancelled.Cancel();
  // Expected body sizes follow the routes: "no such page" is 12 bytes and "moved" 5. The trickle
  // sends one byte per 50 ms, about 20 bytes a second, far under the 1000 bytes-per-second floor,
  // and never finishes within 400 ms. The cap is inclusive: 200000 bytes pass, 200001 fail with an
  // empty page.
  const struct {
    std::string name, url;
    RequestPageOptions options;
    std::uint32_t error;
    int status;
    std::size_t bodyBytes;
  } cases[] = {
      {"answer", server_.base() + "/bytes?n=10", {}, ERROR_SUCCESS, 200, 10},
      {"error page", server_.base() + "/missing", {}, ERROR_SUCCESS, 404, 12},
      {"redirect not followed", server_.base() + "/redirect?to=/x", {.noRedirect = true}, ERROR_SUCCESS, 302, 5},
      {"refused", closed, {}, ERROR_INTERNET_CANNOT_CONNECT, 0, 0},
      {"no host name", "http://a b/x", {}, ERROR_INTERNET_NAME_NOT_RESOLVED, 0, 0},
      {"port out of range", "http://127.0.0.1:70000/x", {}, ERROR_INTERNET_INVALID_URL, 0, 0},
      {"cancelled", server_.base() + "/bytes?n=10", {.cancel = &cancelled}, ERROR_INTERNET_OPERATION_CANCELLED, 0, 0},
      {"redirect loop", server_.base() + "/loop", {}, ERROR_HTTP_REDIRECT_FAILED, 0, 0},
      {"redirect to another scheme", server_.base() + "/redirect?to=ftp://127.0.0.1/x", {},
       ERROR_INTERNET_REDIRECT_REFUSED, 0, 0},
      // The run's bounds: a trickle, a silent server and a page over the cap.
      {"trickle past the deadline", server_.base() + "/trickle?every=50",
       {.deadline = std::chrono::milliseconds(400)}, ERROR_INTERNET_TIMEOUT, 0, 0},
      {"silent server past the deadline", hung.base() + "/x", {.deadline = std::chrono::milliseconds(300)},
       ERROR_INTERNET_TIMEOUT, 0, 0},
      {"trickle below the floor", server_.base() + "/trickle?every=50",
       {.lowSpeed = LowSpeedFloor{.bytesPerSecond = 1000, .window = std::chrono::milliseconds(300)}},
       ERROR_INTERNET_TIMEOUT, 0, 0},
      {"page over the cap", server_.base() + "/chunked?n=200001", {.maxBodyBytes = 200000},
       ERROR_INTERNET_BODY_TOO_LARGE, 0, 0},
      {"page at the cap", server_.base() + "/chunked?n=200000", {.maxBodyBytes = 200000}, ERROR_SUCCESS, 200, 200000},
  };
  for (const auto& c : cases) {
    // Both fields start at 1 so each case proves the call wrote them, including status 0 on
    // failures.
    RequestFailure failure{.error = 1, .httpStatus = 1};
    RequestPageOptions options = c.options;
    options.failure = &failure;
    const auto start = std::chrono::steady_clock::now();
    const Bytes page = RequestPage(c.url, options);
    // Every case, the time-outs included, must end within kDeadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline) << c.name;
    EXPECT_EQ(failure.error, c.error) << c.name;
    EXPECT_EQ(failure.httpStatus, c.status) << c.name;
    EXPECT_EQ(page.size(), c.bodyBytes) << c.name;
  }
}

}  // namespace
