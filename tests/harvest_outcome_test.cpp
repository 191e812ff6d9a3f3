/*
 * Checks how an answer to a page request becomes an outcome kind, a reason text and a link. The
 * answer is given as its raw header block, a transport error code and a body. It then checks which
 * answers count as made by a forwarding proxy, for pages and files alike, and which kinds count
 * toward holding a run or move on to the next mirror. The remaining tests cover stored kind
 * numbers read back, HoldCounter's run of failures, and the Retry-After delay computed from
 * headers against a fixed clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/job.h"
#include "domain/file_answer.h"
#include "domain/outcome.h"
#include "engine/visit.h"
#include "inet/inet.h"

namespace {

constexpr std::string_view kButton = "<a onclick=\"location.href='https:\\/\\/h\\/f.pdf?download=true'\">PDF</a>";

struct ClassifyCase {
  std::string name;
  std::string headers;
  // This is a transport error code, with 0 meaning the transfer itself gave none.
  std::uint32_t error;
  std::string body;
  OutcomeKind kind;
  std::string reason;
  // Defaults to empty for cases that yield no link.
  std::string link = {};
};

TEST(ClassifyAnswer, Table) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
  // The order the cases prove is this. A 407 means a proxy error whatever the body holds. A
  // transport error beats headers and body, even a full link page when cancelled. A link beats a
  // challenge word and any status. Challenge words count only on 200, 403, 429 and 503. A 429 is a
  // limit; a 503 is one only with a readable Retry-After. Any other status is an HTTP error with
  // control bytes stripped from its phrase.
  const ClassifyCase cases[] = {
      {"link on 200", ok, 0, std::string(kButton), OutcomeKind::kFound, "找到链接", "https://h/f.pdf"},
      {"link on a 2xx without phrase", "HTTP/2 203\r\n\r\n", 0, std::string(kButton), OutcomeKind::kFound, "找到链接",
       "https://h/f.pdf"},
      {"200 without markers", ok, 0, "<html>no button</html>", OutcomeKind::kNoButton, "页面无下载按钮"},
      {"empty 204", "HTTP/1.1 204 No Content\r\n\r\n", 0, "", OutcomeKind::kNoButton, "页面无下载按钮"},
      {"left marker only", ok, 0, "onclick=\"location.href='x", OutcomeKind::kNoButton, "页面无下载按钮"},
      {"CR LF inside the markers", ok, 0, "onclick=\"location.href='a\r\nb?download=true'", OutcomeKind::kBadLink,
       "页面链接无效"},
      {"DEL inside the markers", ok, 0, "onclick=\"location.href='a\x7f?download=true'", OutcomeKind::kBadLink,
       "页面链接无效"},
      {"link of 8 KiB + 1", ok, 0, "onclick=\"location.href='" + std::string(8193, 'a') + "?download=true'",
       OutcomeKind::kBadLink, "页面链接无效"},
      {"link of exactly 8 KiB", ok, 0, "onclick=\"location.href='" + std::string(8192, 'a') + "?download=true'",
       OutcomeKind::kFound, "找到链接", std::string(8192, 'a')},
      // Only a link a browser on the page would follow is one.
      {"javascript link", ok, 0, "onclick=\"location.href='javascript:void(0)?download=true'", OutcomeKind::kBadLink,
       "链接协议不支持"},
      {"ftp link", ok, 0, "onclick=\"location.href='FTP://h/a.pdf?download=true'", OutcomeKind::kBadLink,
       "链接协议不支持"},
      {"bare http://", ok, 0, "onclick=\"location.href='http://?download=true'", OutcomeKind::kBadLink, "页面链接无效"},
      {"bare //", ok, 0, "onclick=\"location.href='//?download=true'", OutcomeKind::kBadLink, "页面链接无效"},
      {"relative link", ok, 0, "onclick=\"location.href='/d/a.pdf?download=true'", OutcomeKind::kFound, "找到链接",
       "/d/a.pdf"},
      {"link with high bytes", ok, 0, "onclick=\"location.href='http://h/文?download=true'", OutcomeKind::kFound,
       "找到链接", "http://h/文"},
      {"challenge on 200, case ignored", ok, 0, "<div class=\"G-RECAPTCHA\"></div>", OutcomeKind::kHumanCheck,
       "疑似人机验证"},
      {"challenge on 403", "HTTP/1.1 403 Forbidden\r\n\r\n", 0, "<title>Just a moment...</title>",
       OutcomeKind::kHumanCheck, "疑似人机验证"},
      {"challenge on 503", "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n\r\n", 0,
       "<form id=\"challenge-form\">", OutcomeKind::kHumanCheck, "疑似人机验证"},
      {"challenge on 429", "HTTP/1.1 429 Too Many Requests\r\n\r\n", 0, "h-captcha", OutcomeKind::kHumanCheck,
       "疑似人机验证"},
      {"challenge word on a 404 is an error", "HTTP/1.1 404 Not Found\r\n\r\n", 0, "captcha",
       OutcomeKind::kHttpError, "HTTP 错误 404 Not Found"},
      {"link beats a challenge word", ok, 0, "captcha " + std::string(kButton), OutcomeKind::kFound, "找到链接",
       "https://h/f.pdf"},
      {"429 without Retry-After", "HTTP/1.1 429 Too Many Requests\r\n\r\n", 0, "slow down", OutcomeKind::kLimited,
       "镜像限流"},
      {"503 with Retry-After", "HTTP/1.1 503 Service Unavailable\r\nretry-after:  7 \r\n\r\n", 0, "",
       OutcomeKind::kLimited, "镜像限流"},
      {"503 with an HTTP-date", "HTTP/1.1 503 Service Unavailable\r\nRetry-After: Wed, 21 Oct 2065 07:28:00 GMT\r\n\r\n",
       0, "", OutcomeKind::kLimited, "镜像限流"},
      {"503 without Retry-After", "HTTP/1.1 503 Service Unavailable\r\n\r\n", 0, "", OutcomeKind::kHttpError,
       "HTTP 错误 503 Service Unavailable"},
      {"503 with a bad Retry-After", "HTTP/1.1 503 Service Unavailable\r\nRetry-After: soon\r\n\r\n", 0, "",
       OutcomeKind::kHttpError, "HTTP 错误 503 Service Unavailable"},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n", 0, "oops", OutcomeKind::kHttpError,
       "HTTP 错误 500 Internal Server Error"},
      {"404 with a link page: the link counts", "HTTP/1.1 404 Not Found\r\n\r\n", 0, std::string(kButton),
       OutcomeKind::kFound, "找到链接", "https://h/f.pdf"},
      {"no phrase", "HTTP/2 502\r\n\r\n", 0, "", OutcomeKind::kHttpError, "HTTP 错误 502"},
      {"control bytes in the phrase", "HTTP/1.1 418 I'm\x1b[31m a teapot\r\n\r\n", 0, "", OutcomeKind::kHttpError,
       "HTTP 错误 418 I'm[31m a teapot"},
      {"name not resolved", "", ERROR_INTERNET_NAME_NOT_RESOLVED, "", OutcomeKind::kNetworkError,
       "网络错误：无法解析主机名"},
      {"refused", "", ERROR_INTERNET_CANNOT_CONNECT, "", OutcomeKind::kNetworkError, "网络错误：连接被拒绝"},
      {"timed out after the headers", ok, ERROR_INTERNET_TIMEOUT, "partial", OutcomeKind::kNetworkError,
       "网络错误：超时"},
      {"chain without a trusted authority", "", ERROR_INTERNET_INVALID_CA, "", OutcomeKind::kNetworkError,
       "网络错误：证书链不完整"},
      {"self-signed", "", ERROR_INTERNET_SEC_CERT_SELF_SIGNED, "", OutcomeKind::kNetworkError, "网络错误：自签名证书"},
      {"wrong name", "", ERROR_INTERNET_SEC_CERT_CN_INVALID, "", OutcomeKind::kNetworkError,
       "网络错误：证书与主机名不符"},
      {"expired", "", ERROR_INTERNET_SEC_CERT_DATE_INVALID, "", OutcomeKind::kNetworkError, "网络错误：证书已过期"},
      {"not yet valid", "", ERROR_INTERNET_SEC_CERT_NOT_YET_VALID, "", OutcomeKind::kNetworkError,
       "网络错误：证书尚未生效"},
      {"out of files", "", ERROR_INTERNET_OUT_OF_HANDLES, "", OutcomeKind::kNetworkError, "网络错误：打开的文件过多"},
      {"inward hop", "", ERROR_INTERNET_ADDRESS_REFUSED, "", OutcomeKind::kNetworkError,
       "网络错误：地址指向本机或内网"},
      {"bad parameter", "", ERROR_INVALID_PARAMETER, "", OutcomeKind::kNetworkError, "网络错误：请求参数无效"},
      {"a code no text names", "", 0x2000FFFF, "", OutcomeKind::kNetworkError,
       "网络错误：未知错误（代码 536936447）"},
      {"reset", "", ERROR_INTERNET_CONNECTION_RESET, "", OutcomeKind::kNetworkError, "网络错误：连接被重置"},
      {"too many redirects", "", ERROR_HTTP_REDIRECT_FAILED, "", OutcomeKind::kNetworkError, "网络错误：重定向过多"},
      {"redirect refused", "", ERROR_INTERNET_REDIRECT_REFUSED, "", OutcomeKind::kNetworkError,
       "网络错误：重定向被拒绝"},
      {"page over the cap", ok, ERROR_INTERNET_BODY_TOO_LARGE, "<html>", OutcomeKind::kTooLarge, "页面过大"},
      {"internal error", "", ERROR_INTERNET_INTERNAL_ERROR, "", OutcomeKind::kNetworkError, "网络错误：内部错误"},
      {"no status line", "", 0, "", OutcomeKind::kNetworkError, "网络错误：无效响应"},
      {"cancelled", ok, ERROR_INTERNET_OPERATION_CANCELLED, std::string(kButton), OutcomeKind::kStopped, "已停止"},
      {"proxy unreachable", "", ERROR_INTERNET_PROXY_SERVER_UNREACHABLE, "", OutcomeKind::kProxyError,
       "代理错误：无法连接代理服务器"},
      {"proxy name", "", ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED, "", OutcomeKind::kProxyError,
       "代理错误：无法解析代理主机名"},
      {"proxy login", "", ERROR_INTERNET_PROXY_AUTH_REQUIRED, "", OutcomeKind::kProxyError,
       "代理错误：代理需要正确的用户名和密码"},
      {"proxy refused", "", ERROR_INTERNET_PROXY_REFUSED, "", OutcomeKind::kProxyError, "代理错误：代理拒绝了请求"},
      // A proxy's 407 page is never the mirror's, whatever it holds.
      {"407 from the proxy", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 0, std::string(kButton),
       OutcomeKind::kProxyError, "代理错误：代理需要正确的用户名和密码"},
  };
  // Each case is fed with no proxy or server set, so the checks that depend on a proxy do not
  // apply.
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = ClassifyAnswer({.headers = c.headers, .error = c.error, .body = c.body});
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.link, c.link);
  }
}

// Through a proxy that forwards the request, an answer the proxy made is
// the proxy's error, for a page and a file alike; one that shows it came
// from further on (Via, Retry-After, a Proxy-Status without an error) or
// that no forwarding proxy read (a tunnel, SOCKS, direct) is the server's.
TEST(ClassifyAnswer, AnswersTheProxyMade) {
  const std::string proxy = "127.0.0.1:3128";
  // The unreachable reason names the server given in the request below.
  const std::string unreachable = "代理错误：代理无法连接服务器（m.example:8080）";
  const std::string refused = "代理错误：代理拒绝了请求";
  struct Case {
    std::string name;
    std::string headers;
    std::string proxy;
    std::string reason;  // "" when the answer is the server's
  };
  // With a forwarding proxy, a 502 or 504 without Via, or a proxy's own error page, is
  // unreachable. Via or Retry-After shows a server's answer. Proxy-Status is parsed as a list
  // whose members may hold quoted commas, and the error parameter of any member decides. A proxy's
  // error header maps denied to refused and a connect failure to unreachable, even with Via. With
  // no proxy set only a 407 is the proxy's.
  const Case cases[] = {
      {"tinyproxy's own page", "HTTP/1.1 500 Unable to connect\r\nServer: tinyproxy/1.11.1\r\n\r\n", proxy,
       unreachable},
      {"502 without Via", "HTTP/1.1 502 Bad Gateway\r\n\r\n", proxy, unreachable},
      {"504 without Via", "HTTP/1.1 504 Gateway Timeout\r\n\r\n", proxy, unreachable},
      {"the mirror's 502, carried", "HTTP/1.1 502 Bad Gateway\r\nVia: 1.1 vm (tinyproxy/1.11.1)\r\n\r\n", proxy, ""},
      {"the mirror's 503 with Retry-After", "HTTP/1.1 503 x\r\nRetry-After: x\r\n\r\n", proxy, ""},
      {"a 403 without a proxy's header", "HTTP/1.1 403 Forbidden\r\n\r\n", proxy, ""},
      {"Proxy-Status error", "HTTP/1.1 502 x\r\nVia: 1.1 p\r\nProxy-Status: p.example; error=dns_timeout\r\n\r\n",
       proxy, unreachable},
      {"Proxy-Status denied, second member",
       "HTTP/1.1 403 x\r\nproxy-status: a; fwd-status=200, \"b; x\"; error=http_request_denied; details=\"a, b\"\r\n\r\n",
       proxy, refused},
      {"Proxy-Status without an error", "HTTP/1.1 503 x\r\nVia: 1.1 p\r\nProxy-Status: p; fwd-status=503\r\n\r\n",
       proxy, ""},
      {"X-Squid-Error denied", "HTTP/1.1 403 Forbidden\r\nVia: 1.1 squid\r\nX-Squid-Error: ERR_ACCESS_DENIED 0\r\n\r\n",
       proxy, refused},
      {"X-Squid-Error connect", "HTTP/1.1 503 x\r\nVia: 1.1 squid\r\nX-Squid-Error: ERR_CONNECT_FAIL 111\r\n\r\n",
       proxy, unreachable},
      {"no forwarding proxy", "HTTP/1.1 502 x\r\nX-Squid-Error: ERR_CONNECT_FAIL 111\r\n\r\n", "", ""},
      {"407 needs no forwarding proxy", "HTTP/1.1 407 x\r\n\r\n", "", "代理错误：代理需要正确的用户名和密码"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = "<p>error</p>";
    // The same headers and body are judged as a page answer and as a file answer.
    const Outcome page = ClassifyAnswer({.headers = c.headers, .body = body, .proxy = c.proxy, .server = "m.example:8080"});
    // The file path takes its status from the parsed headers rather than from a separate transfer.
    const FileOutcome file = ClassifyFileAnswer({.status = StatusOfHeaders(c.headers),
                                                 .headers = c.headers,
                                                 .head = body,
                                                 .proxy = c.proxy,
                                                 .server = "m.example:8080"});
    // An empty expected reason only requires that neither kind is a proxy error.
    if (c.reason.empty()) {
      EXPECT_NE(page.kind, OutcomeKind::kProxyError) << page.reason;
      EXPECT_NE(file.kind, FileKind::kProxyError) << file.reason;
    } else {
      EXPECT_EQ(page.kind, OutcomeKind::kProxyError);
      EXPECT_EQ(page.reason, c.reason);
      EXPECT_EQ(file.kind, FileKind::kProxyError);
      EXPECT_EQ(file.reason, c.reason);
    }
  }
}

TEST(ClassifyAnswer, GroupsHoldAndFallback) {
  // Network errors, limits, challenges and proxy errors count toward a hold, while missing
  // buttons, HTTP errors and rows without a DOI do not.
  EXPECT_TRUE(CountsTowardHold(OutcomeKind::kNetworkError));
  EXPECT_TRUE(CountsTowardHold(OutcomeKind::kLimited));
  EXPECT_TRUE(CountsTowardHold(OutcomeKind::kHumanCheck));
  EXPECT_FALSE(CountsTowardHold(OutcomeKind::kNoButton));
  EXPECT_FALSE(CountsTowardHold(OutcomeKind::kHttpError));  // 404 and the like never hold a run
  // Only HTTP errors and limits try the next mirror. Found, stopped, no button and no DOI end the
  // row at the first mirror.
  EXPECT_FALSE(TriesNextMirror(OutcomeKind::kNoButton));
  EXPECT_FALSE(TriesNextMirror(OutcomeKind::kFound));
  EXPECT_FALSE(TriesNextMirror(OutcomeKind::kStopped));
  EXPECT_TRUE(TriesNextMirror(OutcomeKind::kHttpError));
  EXPECT_TRUE(TriesNextMirror(OutcomeKind::kLimited));
  EXPECT_EQ(GroupOf(OutcomeKind::kHumanCheck), OutcomeGroup::kBlocked);
  EXPECT_EQ(GroupOf(OutcomeKind::kNetworkError), OutcomeGroup::kError);
  // A proxy that fails makes the mirrors look gone, pages and files alike.
  EXPECT_TRUE(CountsTowardHold(OutcomeKind::kProxyError));
  EXPECT_TRUE(FileCountsTowardHold(FileKind::kProxyError));
  EXPECT_EQ(GroupOf(OutcomeKind::kProxyError), OutcomeGroup::kError);
  // A row without a DOI is a kind of its own, counted and shown apart, and
  // asked of no mirror.
  EXPECT_EQ(GroupOf(OutcomeKind::kNotDoi), OutcomeGroup::kNotDoi);
  EXPECT_FALSE(CountsTowardHold(OutcomeKind::kNotDoi));
  EXPECT_FALSE(TriesNextMirror(OutcomeKind::kNotDoi));
  EXPECT_EQ(NotDoiOutcome().kind, OutcomeKind::kNotDoi);
  EXPECT_EQ(NotDoiOutcome().reason, "不是 DOI");
  EXPECT_EQ(OutcomeLabel(OutcomeKind::kNotDoi), "不是 DOI");
  EXPECT_EQ(OutcomeLabel(OutcomeKind::kProxyError), "代理错误");
}

// The kinds a list file keeps come back as they went in, the later ones
// too; a number past the last reads as nothing done.
TEST(ClassifyAnswer, StoredKindsComeBack) {
  for (const OutcomeKind kind : {OutcomeKind::kStopped, OutcomeKind::kNotDoi, OutcomeKind::kProxyError}) {
    // Each of these later kinds survives the round trip through its stored integer.
    EXPECT_EQ(OutcomeKindFromStored(static_cast<int>(kind)), kind);
  }
  // One past the last outcome kind reads as not visited.
  EXPECT_EQ(OutcomeKindFromStored(static_cast<int>(OutcomeKind::kProxyError) + 1), OutcomeKind::kNotVisited);
  EXPECT_EQ(FileKindFromStored(static_cast<int>(FileKind::kProxyError)), FileKind::kProxyError);
  EXPECT_EQ(FileKindFromStored(static_cast<int>(FileKind::kRefusedLink)), FileKind::kRefusedLink);
  // One past the last file kind reads as no file.
  EXPECT_EQ(FileKindFromStored(static_cast<int>(FileKind::kRefusedLink) + 1), FileKind::kNone);
}

// A row without a DOI between failures neither counts toward the hold nor
// starts the count again; the question names the proxy when there is one.
TEST(HoldCounter, RowsWithoutDoiAreSkipped) {
  // Proxy errors alternate with rows without a DOI for kHoldAfterRows-1 rounds. None of these
  // triggers, and the no-DOI rows neither add to the count nor reset it. The next network error
  // completes the run and returns true.
  HoldCounter counter;
  for (int i = 0; i < kHoldAfterRows - 1; ++i) {
    EXPECT_FALSE(counter.Add(OutcomeKind::kProxyError));
    EXPECT_FALSE(counter.Add(OutcomeKind::kNotDoi));
  }
  EXPECT_TRUE(counter.Add(OutcomeKind::kNetworkError));
  // The question carries the count, 5 here, the last reason and, when a proxy is given, the proxy
  // after it.
  EXPECT_EQ(HoldQuestion(counter.inARow(), "代理错误：无法连接代理服务器", "http://127.0.0.1:3128"),
            "镜像连续 5 行无法访问（最近一次：代理错误：无法连接代理服务器；经代理 http://127.0.0.1:3128）");
  // Without a proxy argument the proxy part is left out.
  EXPECT_EQ(HoldQuestion(5, "网络错误：超时"), "镜像连续 5 行无法访问（最近一次：网络错误：超时）");
  // The file variant counts files in a row instead of rows.
  EXPECT_EQ(FileHoldQuestion(5, "网络错误：超时", "http://127.0.0.1:3128"),
            "连续 5 个文件下载失败（最近一次：网络错误：超时；经代理 http://127.0.0.1:3128）");
}

struct RetryCase {
  std::string name;
  std::string headers;
  // No value means the headers give no retry delay at all.
  std::optional<int> seconds;
};

TEST(RetryAfterDelay, Table) {
  using namespace std::chrono;
  // Sun, 06 Nov 1994 08:49:37 GMT
  const system_clock::time_point now = sys_days{year{1994} / November / 6} + hours{8} + minutes{49} + seconds{37};
  const RetryCase cases[] = {
      {"seconds", "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\n\r\n", 2},
      {"zero", "HTTP/1.1 429 x\r\nRetry-After: 0\r\n\r\n", 0},
      {"429 without value waits a minute", "HTTP/1.1 429 x\r\n\r\n", 60},
      {"429 with garbage waits a minute", "HTTP/1.1 429 x\r\nRetry-After: -3\r\n\r\n", 60},
      {"capped at ten minutes", "HTTP/1.1 429 x\r\nRetry-After: 86400\r\n\r\n", 600},
      {"past 64 bits, capped", "HTTP/1.1 429 x\r\nRetry-After: 99999999999999999999999\r\n\r\n", 600},
      {"date 90 s ahead", "HTTP/1.1 503 x\r\nRetry-After: Sun, 06 Nov 1994 08:51:07 GMT\r\n\r\n", 90},
      {"date past", "HTTP/1.1 503 x\r\nRetry-After: Sat, 05 Nov 1994 08:51:07 GMT\r\n\r\n", 0},
      {"date a year ahead, capped", "HTTP/1.1 503 x\r\nRetry-After: Mon, 06 Nov 1995 08:49:37 GMT\r\n\r\n", 600},
      {"bad day", "HTTP/1.1 503 x\r\nRetry-After: Sun, 31 Nov 1994 08:51:07 GMT\r\n\r\n", std::nullopt},
      {"503 without value", "HTTP/1.1 503 x\r\n\r\n", std::nullopt},
      {"other status ignores it", "HTTP/1.1 500 x\r\nRetry-After: 5\r\n\r\n", std::nullopt},
      {"only in the status line", "HTTP/1.1 503 Retry-After: 5\r\n\r\n", std::nullopt},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = RetryAfterDelay(c.headers, now);
    // Whether a delay is present must match before its count is compared.
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (got) {
      EXPECT_EQ(got->count(), *c.seconds);
    }
  }
}

}  // namespace
