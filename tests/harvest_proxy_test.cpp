// Pages and files through proxies of ours (tinyproxy, microsocks) started by
// the tests, to mirrors of ours on the loopback. Each proxy connects to the
// mirror from an address of its own (127.0.0.2 and up), so the mirror tells
// a request that came through it from one that came directly (127.0.0.1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/collect.h"
#include "engine/download.h"
#include "domain/outcome.h"
#include "http/proxy.h"
#include "http/url.h"
#include "http_servers.h"
#include "inet/inet.h"
#include "mirror_server.h"
#include "trusted_certificate.h"
#include "runtime/files.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kPdf = "%PDF-1.4\nthrough the proxy\n%%EOF\n";

std::map<std::string, MirrorPage> Pages() {
  return {{"/10.1000/a", {.body = DownloadButtonPage("/files/a.pdf")}}, {"/files/a.pdf", {.body = kPdf}}};
}

// Sets an environment variable for the scope's length, then unsets it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

ProxySetting Manual(const std::string& url, const std::string& user = {}, const std::string& password = {}) {
  return {.mode = ProxyMode::kManual, .url = url, .user = user, .password = password};
}

std::string BaseOf(const MirrorServer& mirror) {
  const std::string host = mirror.host();
  return host.starts_with("https://") ? host : "http://" + host;
}

// The addresses the mirror's requests came from, from the index'th on.
std::vector<std::string> FromAddresses(const MirrorServer& mirror, std::size_t index = 0) {
  std::vector<std::string> from;
  const std::vector<MirrorRequest> requests = mirror.Requests();
  for (std::size_t i = index; i < requests.size(); ++i) from.push_back(requests[i].remoteAddress);
  return from;
}

// Every kind of proxy carries the page and the file; the mirror sees both
// come from the proxy.
TEST(Proxy, PagesAndFilesGoThroughEveryKindOfProxy) {
  MirrorServer mirror(Pages());
  const Tinyproxy http({.bindAddress = "127.0.0.2"});
  const Tinyproxy httpLogin({.user = "reader", .password = "s3cret", .bindAddress = "127.0.0.3"});
  const Microsocks socks("", "", "127.0.0.4");
  const Microsocks socksLogin("reader", "p@ss:word", "127.0.0.5");
  ASSERT_TRUE(http.running() && httpLogin.running());
  struct Case {
    std::string name;
    ProxySetting proxy;
    std::string from;
  };
  const Case cases[] = {
      {"HTTP", Manual("http://" + http.address()), "127.0.0.2"},
      {"HTTP with Basic authentication", Manual("http://" + httpLogin.address(), "reader", "s3cret"), "127.0.0.3"},
      {"SOCKS5", Manual("socks5h://" + socks.address()), "127.0.0.4"},
      {"SOCKS5 with a login", Manual("socks5h://" + socksLogin.address(), "reader", "p@ss:word"), "127.0.0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = mirror.Requests().size();
    const FetchedPage page = FetchMirrorPage(BaseOf(mirror) + "/10.1000/a", nullptr, kMirrorRequestLimits, c.proxy);
    EXPECT_EQ(page.error, 0u);
    const Outcome outcome = ClassifyAnswer({.headers = page.headers, .error = page.error, .body = page.body});
    EXPECT_EQ(outcome.kind, OutcomeKind::kFound);
    EXPECT_EQ(outcome.link, "/files/a.pdf");

    TempFolder folder;
    const FileOutcome file =
        FetchFile(BaseOf(mirror) + "/files/a.pdf", folder.path().string(), "a.pdf", {.proxy = c.proxy});
    EXPECT_EQ(file.kind, FileKind::kSaved) << file.reason;
    EXPECT_EQ(ReadFileBytes(folder.Path("a.pdf")), kPdf);
    EXPECT_EQ(FromAddresses(mirror, before), (std::vector<std::string>{c.from, c.from}));
  }
}

// An HTTPS mirror is reached through the proxy's tunnel (CONNECT), its
// certificate still checked end to end.
TEST(Proxy, AnHttpsMirrorThroughTheTunnel) {
  TempFolder dir;
  const SelfSignedCertificate certificate(dir.path().string());
  MirrorServer mirror(Pages(), certificate.certFile, certificate.keyFile);
  const Tinyproxy proxy({.bindAddress = "127.0.0.2"});
  const ProxySetting setting = Manual("http://" + proxy.address());
  FetchedPage page = FetchMirrorPage(BaseOf(mirror) + "/10.1000/a", nullptr, kMirrorRequestLimits, setting);
  EXPECT_EQ(ClassifyAnswer({.headers = page.headers, .error = page.error, .body = page.body}).reason,
            "网络错误：自签名证书");

  const TrustedCertificate trusted(certificate.certFile);
  ASSERT_TRUE(trusted.ok());
  page = FetchMirrorPage(BaseOf(mirror) + "/10.1000/a", nullptr, kMirrorRequestLimits, setting);
  EXPECT_EQ(ClassifyAnswer({.headers = page.headers, .error = page.error, .body = page.body}).link, "/files/a.pdf");
  EXPECT_EQ(FromAddresses(mirror), std::vector<std::string>{"127.0.0.2"});
  EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(mirror.port())));
}

// By default a request takes the proxy the environment names for its
// scheme, and goes direct to a host no_proxy names; the proxy shown is the
// one taken, without its login.
TEST(Proxy, TheEnvironmentsProxyUnlessNoProxyNamesTheHost) {
  MirrorServer mirror(Pages());
  const Tinyproxy http({.bindAddress = "127.0.0.2"});
  const Microsocks socks("", "", "127.0.0.3");
  const std::string url = BaseOf(mirror) + "/10.1000/a";
  {
    const ScopedVariable variable("http_proxy", "http://user:pw@" + http.address());
    EXPECT_EQ(FetchMirrorPage(url).error, 0u);
    EXPECT_EQ(ProxyShownName({}, url), "http://" + http.address());
    EXPECT_EQ(ProxyShownName({}, "https://127.0.0.1:1/x"), "");  // no proxy for HTTPS
    {
      const ScopedVariable bypass("NO_PROXY", "localhost, 127.0.0.0/8");
      EXPECT_EQ(FetchMirrorPage(url).error, 0u);
      EXPECT_EQ(ProxyShownName({}, url), "");
    }
    // Chosen otherwise, the environment has no say.
    EXPECT_EQ(FetchMirrorPage(url, nullptr, kMirrorRequestLimits, {.mode = ProxyMode::kNone}).error, 0u);
  }
  {
    const ScopedVariable variable("ALL_PROXY", "socks5h://" + socks.address());
    EXPECT_EQ(FetchMirrorPage(url).error, 0u);
  }
  EXPECT_EQ(FromAddresses(mirror), (std::vector<std::string>{"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.3"}));
}

// A proxy that cannot be reached, wants a login it did not get, or will not
// carry the request gives its own outcome, for the page and the file alike,
// and the mirror sees nothing.
TEST(Proxy, AProxyThatFailsIsToldApart) {
  TempFolder dir;
  const SelfSignedCertificate certificate(dir.path().string());
  MirrorServer mirror(Pages());
  MirrorServer secureMirror(Pages(), certificate.certFile, certificate.keyFile);
  const TrustedCertificate trusted(certificate.certFile);
  const Tinyproxy httpLogin({.user = "reader", .password = "s3cret"});
  const Tinyproxy connectNowhere({.onlyConnectPort = 1});
  const Microsocks socksLogin("reader", "s3cret");
  // An https:// proxy whose certificate no authority vouches for: the TLS
  // that fails is the proxy's, before any with the mirror.
  TempFolder untrustedDir;
  const SelfSignedCertificate untrusted(untrustedDir.path().string());
  const TestServer secureProxy(untrusted.certFile, untrusted.keyFile);
  const std::string proxyTls = "代理错误：无法与代理建立安全连接（证书或 TLS 错误）";
  const std::string nobody = "127.0.0.1:" + std::to_string(FreePort());
  const std::string unreachable = "代理错误：无法连接代理服务器";
  const std::string login = "代理错误：代理需要正确的用户名和密码";
  struct Case {
    std::string name;
    ProxySetting proxy;
    const MirrorServer* mirror;
    std::string reason;
  };
  const Case cases[] = {
      {"nothing listens", Manual("http://" + nobody), &mirror, unreachable},
      {"no SOCKS server listens", Manual("socks5h://" + nobody), &mirror, unreachable},
      {"HTTP without the login", Manual("http://" + httpLogin.address()), &mirror, login},
      {"tunnel without the login", Manual("http://" + httpLogin.address()), &secureMirror, login},
      // tinyproxy says 401 to a wrong password, which to a plain request
      // cannot be told from the mirror's own 401; to a CONNECT it can.
      {"tunnel with a wrong password", Manual("http://" + httpLogin.address(), "reader", "wrong"), &secureMirror,
       login},
      {"SOCKS5 without the login", Manual("socks5h://" + socksLogin.address()), &mirror, login},
      {"SOCKS5 with a wrong password", Manual("socks5h://" + socksLogin.address(), "reader", "wrong"), &mirror,
       login},
      {"tunnel refused", Manual("http://" + connectNowhere.address()), &secureMirror, "代理错误：代理拒绝了请求"},
      {"https proxy not trusted", Manual(secureProxy.base()), &mirror, proxyTls},
      {"https proxy not trusted, tunnel", Manual(secureProxy.base()), &secureMirror, proxyTls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FetchedPage page = FetchMirrorPage(BaseOf(*c.mirror) + "/10.1000/a", nullptr, kMirrorRequestLimits, c.proxy);
    const Outcome outcome = ClassifyAnswer({.headers = page.headers, .error = page.error, .body = page.body});
    EXPECT_EQ(outcome.kind, OutcomeKind::kProxyError);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_TRUE(CountsTowardHold(outcome.kind));

    TempFolder folder;
    const FileOutcome file =
        FetchFile(BaseOf(*c.mirror) + "/files/a.pdf", folder.path().string(), "a.pdf", {.proxy = c.proxy});
    EXPECT_EQ(file.kind, FileKind::kProxyError);
    EXPECT_EQ(file.reason, c.reason);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
  EXPECT_TRUE(mirror.Requests().empty());
  EXPECT_TRUE(secureMirror.Requests().empty());
  EXPECT_THAT(connectNowhere.Log(), HasSubstr("CONNECT"));
  EXPECT_THAT(connectNowhere.Log(), Not(HasSubstr("Established connection")));
}

// A proxy that cannot reach the server says so, in its own page (tinyproxy's
// 500 without Via), its answer to CONNECT or its SOCKS reply: the outcome
// names the server it could not reach, for the page and the file alike.
TEST(Proxy, AProxyThatCannotReachTheServerNamesIt) {
  const int gonePort = FreePort();
  const std::string gone = "127.0.0.1:" + std::to_string(gonePort);
  const Tinyproxy tiny({.onlyConnectPort = gonePort});
  const Microsocks socks;
  ASSERT_TRUE(tiny.running());
  struct Case {
    std::string name;
    ProxySetting proxy;
    std::string base;
  };
  const Case cases[] = {
      {"tinyproxy's own page", Manual("http://" + tiny.address()), "http://" + gone},
      {"tinyproxy's answer to CONNECT", Manual("http://" + tiny.address()), "https://" + gone},
      {"the SOCKS reply", Manual("socks5h://" + socks.address()), "http://" + gone},
  };
  const std::string reason = "代理错误：代理无法连接服务器（" + gone + "）";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.base + "/10.1000/a";
    const FetchedPage page = FetchMirrorPage(url, nullptr, kMirrorRequestLimits, c.proxy);
    const Outcome outcome = ClassifyAnswer({.headers = page.headers,
                                            .error = page.error,
                                            .body = page.body,
                                            .proxy = page.proxy,
                                            .server = HostOfUrl(url, true)});
    EXPECT_EQ(outcome.kind, OutcomeKind::kProxyError);
    EXPECT_EQ(outcome.reason, reason);

    TempFolder folder;
    const FileOutcome file = FetchFile(c.base + "/files/a.pdf", folder.path().string(), "a.pdf", {.proxy = c.proxy});
    EXPECT_EQ(file.kind, FileKind::kProxyError);
    EXPECT_EQ(file.reason, reason);
  }
}

// A proxy whose connect never completes (its queue is full and it takes no
// one in): the connect time-out ends the request, and it is the proxy's.
TEST(Proxy, AProxyThatNeverTakesTheConnection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  ASSERT_GE(filler, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The one place in the queue is taken; later connects get no answer.
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  DWORD connectMs = 1000;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs));
  const FetchedPage page =
      FetchMirrorPage("http://127.0.0.1:1/10.1000/a", nullptr, kMirrorRequestLimits, Manual(proxy));
  DWORD standard = 0;
  InternetSetOptionA(nullptr, INTERNET_OPTION_CONNECT_TIMEOUT, &standard, sizeof standard);
  ::close(filler);
  ::close(listener);
  EXPECT_EQ(page.error, ERROR_INTERNET_PROXY_SERVER_UNREACHABLE);
}

}  // namespace
