// `doi-harvest collect` behind proxies: the real program as a child, the
// proxies (tinyproxy, microsocks) started here, a mirror of ours on the
// loopback. Each proxy connects to the mirror from an address of its own
// (127.0.0.2 and up), so the mirror tells which way a request came.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSettings>

#include "app/batch/settings.h"
#include "child_process.h"
#include "deadline.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// One run of the program: its own DOI, folder and environment.
struct ProxyRun {
  std::string name;
  std::vector<std::string> args;     // after "collect DOIS.txt --mirror HOST --out DIR"
  std::vector<std::string> env;      // NAME=value put in place
  std::string from;                  // where the mirror saw the request come from; "" none
  int status = 0;
  std::string inErr = {};
};

struct Ended {
  int status = -1;
  std::string out, err;
};

class BatchProxyTest : public ::testing::Test {
 protected:
  // Starts every run at once (each waits out its own 8 s pause after its one
  // request, so one after another would take that many times as long), then
  // waits for each.
  std::vector<Ended> RunAll(const std::vector<ProxyRun>& runs, MirrorServer& mirror) {
    std::vector<std::unique_ptr<Child>> children;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const ProxyRun& run = runs[i];
      const std::string dir = folder_.Path("run" + std::to_string(i));
      std::filesystem::create_directories(dir + "/config");
      const std::string input = folder_.Write("dois" + std::to_string(i) + ".txt", Doi(i) + "\r\n");
      std::vector<std::string> args = {DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out", dir};
      args.insert(args.end(), run.args.begin(), run.args.end());
      std::vector<std::string> env = {"DISPLAY=", "DOI_HARVEST_MIRROR=", "XDG_CONFIG_HOME=" + dir + "/config"};
      env.insert(env.end(), run.env.begin(), run.env.end());
      children.push_back(std::make_unique<Child>(args, EnvironmentWith(env), -1, dir + "/stdout", dir + "/stderr"));
    }
    std::vector<Ended> ended;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string dir = folder_.Path("run" + std::to_string(i));
      const std::optional<int> status = children[i]->WaitFor(kDeadline);
      ended.push_back({status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, ReadFileBytes(dir + "/stdout"),
                       ReadFileBytes(dir + "/stderr")});
    }
    return ended;
  }

  static std::string Doi(std::size_t i) { return "10.1000/run" + std::to_string(i); }

  // The addresses the mirror's requests for the i'th run's DOI came from.
  static std::vector<std::string> From(const MirrorServer& mirror, std::size_t i) {
    std::vector<std::string> from;
    for (const MirrorRequest& request : mirror.Requests()) {
      if (request.line == "GET /" + Doi(i) + " HTTP/1.1") from.push_back(request.remoteAddress);
    }
    return from;
  }

  static std::map<std::string, MirrorPage> Pages(std::size_t n) {
    std::map<std::string, MirrorPage> pages;
    for (std::size_t i = 0; i < n; ++i) pages["/" + Doi(i)] = {.body = DownloadButtonPage("/files/" + std::to_string(i))};
    return pages;
  }

  TempFolder folder_;
};

// Every way of naming the proxy reaches the job, in its order: --no-proxy or
// --proxy, then DOI_HARVEST_PROXY, then the saved setting, then the
// environment's variables; no_proxy sends the mirror direct.
TEST_F(BatchProxyTest, TheChosenProxyCarriesThePages) {
  const Tinyproxy http({.bindAddress = "127.0.0.2"});
  const Tinyproxy login({.user = "reader", .password = "s3cret", .bindAddress = "127.0.0.3"});
  const Microsocks socks("", "", "127.0.0.4");
  ASSERT_TRUE(http.running() && login.running());
  const std::string viaHttp = "http://" + http.address();
  const std::string nobody = "http://127.0.0.1:" + std::to_string(FreePort());
  const std::vector<ProxyRun> runs = {
      {"--proxy http", {"--proxy", viaHttp}, {}, "127.0.0.2", 0, "经代理 " + viaHttp + " 请求镜像"},
      // The login is taken out of the URL and not shown.
      {"--proxy with a login", {"--proxy=http://reader:s3cret@" + login.address()}, {}, "127.0.0.3", 0,
       "经代理 http://" + login.address() + " 请求镜像"},
      {"--proxy socks5h", {"--proxy", "socks5h://" + socks.address()}, {}, "127.0.0.4"},
      {"DOI_HARVEST_PROXY", {}, {"DOI_HARVEST_PROXY=" + viaHttp}, "127.0.0.2"},
      {"--proxy beats DOI_HARVEST_PROXY", {"--proxy", viaHttp}, {"DOI_HARVEST_PROXY=" + nobody}, "127.0.0.2"},
      {"http_proxy", {}, {"http_proxy=socks5h://" + socks.address()}, "127.0.0.4"},
      {"HTTP_PROXY beats ALL_PROXY", {}, {"HTTP_PROXY=" + viaHttp, "ALL_PROXY=" + nobody}, "127.0.0.2"},
      {"DOI_HARVEST_PROXY beats http_proxy", {}, {"DOI_HARVEST_PROXY=" + viaHttp, "http_proxy=" + nobody},
       "127.0.0.2"},
      {"no_proxy names the mirror", {}, {"http_proxy=" + nobody, "no_proxy=localhost,127.0.0.0/8"}, "127.0.0.1"},
      {"--no-proxy", {"--no-proxy"}, {"http_proxy=" + nobody}, "127.0.0.1"},
      {"DOI_HARVEST_PROXY=none", {}, {"DOI_HARVEST_PROXY=none", "all_proxy=" + nobody}, "127.0.0.1"},
  };
  MirrorServer mirror(Pages(runs.size()));
  const std::vector<Ended> ended = RunAll(runs, mirror);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(ended[i].status, runs[i].status) << ended[i].err;
    EXPECT_EQ(From(mirror, i), std::vector<std::string>{runs[i].from});
    EXPECT_THAT(ended[i].err, HasSubstr(Doi(i) + "：找到链接"));
    EXPECT_THAT(ended[i].err, HasSubstr(runs[i].inErr));
    // Direct: no word of a proxy.
    if (runs[i].from == "127.0.0.1") {
      EXPECT_THAT(ended[i].err, ::testing::Not(HasSubstr("代理")));
    }
  }
}

// The window's saved proxy counts when neither option nor DOI_HARVEST_PROXY
// says otherwise, before the environment's variables.
TEST_F(BatchProxyTest, TheSavedProxyBeatsTheEnvironment) {
  const Microsocks socks("", "", "127.0.0.4");
  const std::string nobody = "http://127.0.0.1:" + std::to_string(FreePort());
  const std::string config = folder_.Path("run0/config");
  std::filesystem::create_directories(config);
  // Saved through the settings routine into the child's settings folder.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config));
  const bool saved = SaveProxy({.mode = ProxyMode::kManual, .url = "socks5h://" + socks.address()}, false);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
  ASSERT_TRUE(saved);

  MirrorServer mirror(Pages(2));
  const std::vector<ProxyRun> runs = {
      {"saved", {}, {"http_proxy=" + nobody}, "127.0.0.4"},
      {"--no-proxy beats the saved one", {"--no-proxy"}, {}, "127.0.0.1"},
  };
  // Both read the one settings folder.
  std::vector<ProxyRun> sharing = runs;
  for (ProxyRun& run : sharing) run.env.push_back("XDG_CONFIG_HOME=" + config);
  const std::vector<Ended> ended = RunAll(sharing, mirror);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(ended[i].status, 0) << ended[i].err;
    EXPECT_EQ(From(mirror, i), std::vector<std::string>{runs[i].from});
  }
}

// A proxy that cannot be reached or wants a login it did not get: the row
// says "代理错误：…", the mirror sees nothing, and such rows count toward
// the hold, whose question names the proxy as what cannot be reached.
TEST_F(BatchProxyTest, AProxyThatFailsHoldsTheJob) {
  const Tinyproxy login({.user = "reader", .password = "s3cret", .bindAddress = "127.0.0.3"});
  const std::string nobody = "127.0.0.1:" + std::to_string(FreePort());
  const std::vector<ProxyRun> runs = {
      {"http://" + nobody, {"--proxy", "http://" + nobody, "--hold-after", "1"}, {}, "", 3,
       "代理错误：无法连接代理服务器"},
      {"socks5h://" + nobody, {"--hold-after", "1"}, {"DOI_HARVEST_PROXY=socks5h://" + nobody}, "", 3,
       "代理错误：无法连接代理服务器"},
      {"http://" + login.address(), {"--proxy", "http://" + login.address(), "--hold-after=1"}, {}, "", 3,
       "代理错误：代理需要正确的用户名和密码"},
      // Not held: the failure is said and the job ends as done.
      {"--hold-after 0", {"--proxy", "http://" + nobody, "--hold-after", "0"}, {}, "", 0, "代理错误："},
  };
  MirrorServer mirror(Pages(runs.size()));
  const std::vector<Ended> ended = RunAll(runs, mirror);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(ended[i].status, runs[i].status) << ended[i].err;
    EXPECT_THAT(ended[i].err, HasSubstr(Doi(i) + "：" + runs[i].inErr));
    // The hold's question names the proxy the last request went through.
    if (runs[i].status == 3) {
      const std::string proxy = runs[i].name.substr(runs[i].name.find("://") + 3);
      EXPECT_THAT(ended[i].err,
                  HasSubstr("已停止：经代理 " + proxy + " 连续 1 行无法访问（最近一次：" + runs[i].inErr + "）"));
      // And how to go on from there.
      EXPECT_THAT(ended[i].err, HasSubstr("保存了 0 个链接和每行的结果；再次运行同一命令即可继续"));
    }
    EXPECT_THAT(ended[i].out, HasSubstr("找到 0 个链接"));
  }
  EXPECT_TRUE(mirror.Requests().empty());
}

// An answer the proxy made itself is the proxy's error, not the mirror's:
// tinyproxy's page for a mirror it cannot reach (500, no Via), a proxy of
// ours that says so in Proxy-Status or X-Squid-Error. It counts toward the
// hold, whose question names the proxy. The mirror's own 503, carried by
// tinyproxy (with its Via), stays the mirror's and does not count. A bare
// host:port proxy is an HTTP proxy, from --proxy and http_proxy alike.
TEST_F(BatchProxyTest, AnAnswerTheProxyMadeIsTheProxys) {
  const Tinyproxy tiny({.bindAddress = "127.0.0.2"});
  ASSERT_TRUE(tiny.running());
  const std::string gone = "127.0.0.1:" + std::to_string(FreePort());
  std::map<std::string, MirrorPage> pages = Pages(5);
  pages["/" + Doi(3)] = {.status = 503, .body = "<p>busy</p>"};
  MirrorServer mirror(pages);
  const std::string pageUrl = "http://" + mirror.host() + "/";
  // Proxies of ours: they answer the request for the absolute URL themselves.
  MirrorServer statusProxy({{pageUrl + Doi(1),
                             {.status = 502,
                              .body = "<p>gateway</p>",
                              .headers = {{"Proxy-Status", "ours.example; error=connection_timeout"}}}}});
  MirrorServer squidProxy({{pageUrl + Doi(2),
                            {.status = 403,
                             .body = "<p>Access Denied</p>",
                             .headers = {{"X-Squid-Error", "ERR_ACCESS_DENIED 0"}, {"Via", "1.1 squid"}}}}});
  const std::vector<ProxyRun> runs = {
      {"tinyproxy, the mirror gone", {"--proxy", tiny.address(), "--mirror", gone, "--hold-after", "1"}, {}, "", 3,
       "代理错误：代理无法连接服务器（" + gone + "）"},
      {"Proxy-Status", {"--proxy", "http://" + statusProxy.host(), "--hold-after", "1"}, {}, "", 3,
       "代理错误：代理无法连接服务器（" + mirror.host() + "）"},
      {"X-Squid-Error", {"--hold-after", "1"}, {"http_proxy=" + squidProxy.host()}, "", 3, "代理错误：代理拒绝了请求"},
      {"the mirror's own 503", {"--proxy", "http://" + tiny.address(), "--hold-after", "1"}, {}, "127.0.0.2", 0,
       "HTTP 错误 503"},
      {"found through a bare http_proxy", {}, {"http_proxy=" + tiny.address()}, "127.0.0.2", 0, "找到链接"},
  };
  const std::vector<std::string> proxies = {tiny.address(), statusProxy.host(), squidProxy.host()};
  const std::vector<Ended> ended = RunAll(runs, mirror);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(ended[i].status, runs[i].status) << ended[i].err;
    EXPECT_THAT(ended[i].err, HasSubstr(Doi(i) + "：" + runs[i].inErr));
    EXPECT_EQ(From(mirror, i), runs[i].from.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{runs[i].from});
    if (runs[i].status == 3) {
      EXPECT_THAT(ended[i].err, HasSubstr("已停止：经代理 " + proxies[i] + " 连续 1 行无法访问（最近一次：" +
                                          runs[i].inErr + "）"));
    }
  }
}

// A value that is no proxy URL is a usage error, in Chinese, naming where it
// came from; nothing is asked.
TEST_F(BatchProxyTest, ABadProxyIsAUsageError) {
  const std::vector<ProxyRun> runs = {
      {"--proxy ftp", {"--proxy", "ftp://127.0.0.1:21"}, {}, "", 2, "代理地址无效（--proxy）“ftp://127.0.0.1:21”："},
      {"DOI_HARVEST_PROXY", {}, {"DOI_HARVEST_PROXY=proxy here"}, "", 2, "代理地址无效（DOI_HARVEST_PROXY）“proxy here”："},
      {"both flags", {"--proxy", "http://127.0.0.1:1", "--no-proxy"}, {}, "", 2, "--proxy 和 --no-proxy 只能选一个"},
      {"no value", {"--proxy"}, {}, "", 2, "--proxy 需要一个值"},
  };
  MirrorServer mirror(Pages(runs.size()));
  const std::vector<Ended> ended = RunAll(runs, mirror);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(ended[i].status, 2) << ended[i].err;
    EXPECT_THAT(ended[i].err, HasSubstr("doi-harvest：" + runs[i].inErr));
    EXPECT_THAT(ended[i].err, ::testing::EndsWith("用 doi-harvest --help 查看用法\n"));
  }
  EXPECT_TRUE(mirror.Requests().empty());
}

}  // namespace
