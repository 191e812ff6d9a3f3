// A page outside the user's network cannot send a download into it, by any
// route: directly, through an HTTP proxy (tinyproxy), through a SOCKS5 proxy
// that resolves names itself (microsocks), after a redirect, with the host
// spelled in any way libcurl or a proxy takes. Runs in a network namespace
// of its own with a mount namespace for /etc/hosts: 198.51.100.1 plays the
// mirror outside, 198.51.100.2 and 2001:db8::1 file servers outside, and a
// service of the machine answers on every inside address.
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "domain/row_urls.h"
#include "engine/download.h"
#include "http/proxy.h"
#include "http_servers.h"
#include "rerun.h"
#include "temp_folder.h"

namespace {

const std::string kPdf = "%PDF-1.4\nfrom the server that answered\n%%EOF\n";

// A service of the machine on every address of the namespace, IPv4 and
// IPv6 alike: it counts each connection and answers any request with a
// whole PDF, so a link that reached it would be saved.
class Service {
 public:
  Service() {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int no = 0;
    const int yes = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (fd_ < 0 || setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("service failed");
    }
    port_ = ntohs(address.sin6_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Service() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  std::string port() const { return std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      std::string head;
      char buffer[2048];
      pollfd c{client, POLLIN, 0};
      while (head.find("\r\n\r\n") == std::string::npos && poll(&c, 1, 2000) > 0) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: " +
                                 std::to_string(kPdf.size()) + "\r\nConnection: close\r\n\r\n" + kPdf;
      send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A file server outside: /a.pdf a PDF, /to?u=URL a 302 to URL.
class OutsideFiles {
 public:
  explicit OutsideFiles(const std::string& address) {
    server_.Get("/a.pdf", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPdf, "application/pdf"); });
    server_.Get("/to", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.get_param_value("u")); });
    port_ = server_.bind_to_any_port(address);
    if (port_ <= 0) throw std::runtime_error("bind failed on " + address);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!WaitUntil([this] { return server_.is_running(); })) throw std::runtime_error("server did not start");
  }
  ~OutsideFiles() {
    server_.stop();
    thread_.join();
  }
  OutsideFiles(const OutsideFiles&) = delete;
  OutsideFiles& operator=(const OutsideFiles&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

ProxySetting Manual(const std::string& url) { return {.mode = ProxyMode::kManual, .url = url}; }

TEST(InwardNamespaceTest, NoLinkFromOutsideReachesTheMachineByAnyRoute) {
  if (!RunningInside("DOI_HARVEST_IN_NETNS")) GTEST_SKIP() << "runs only inside the namespace the test below makes";
  ASSERT_EQ(std::system("ip link set lo up"
                        " && for a in 198.51.100.1 198.51.100.2 10.0.0.5 192.168.7.7 172.16.9.9 100.64.1.1"
                        " 169.254.169.254; do ip addr add $a/32 dev lo || exit 1; done"
                        " && ip -6 addr add fd00::5/128 dev lo nodad && ip -6 addr add 2001:db8::1/128 dev lo nodad"),
            0);
  // Names of our own, as a resolver on a hostile network might give them.
  TempFolder dir;
  {
    std::ofstream hosts(dir.Path("hosts"));
    hosts << "127.0.0.1 localhost inward4.test\n::1 localhost inward6.test\n198.51.100.2 outward.test\n";
  }
  ASSERT_EQ(std::system(("mount --bind " + dir.Path("hosts") + " /etc/hosts").c_str()), 0);

  Service service;
  Service own;  // a file server beside a mirror the user runs on the loopback
  const OutsideFiles outside("198.51.100.2");
  const OutsideFiles outside6("2001:db8::1");
  const Tinyproxy tinyproxy;
  const Microsocks microsocks;
  ASSERT_TRUE(tinyproxy.running());
  const std::string p = service.port();
  const std::string mirrorPage = "http://198.51.100.1:8080/10.1/x";

  const std::vector<std::string> inward = {
      "http://127.0.0.1:" + p + "/a.pdf",           "https://127.0.0.1:" + p + "/a.pdf",
      "http://0x7f000001:" + p + "/a.pdf",          "http://2130706433:" + p + "/a.pdf",
      "http://0177.0.0.1:" + p + "/a.pdf",          "http://127.1:" + p + "/a.pdf",
      "http://0.0.0.0:" + p + "/a.pdf",             "http://10.0.0.5:" + p + "/a.pdf",
      "http://192.168.7.7:" + p + "/a.pdf",         "http://172.16.9.9:" + p + "/a.pdf",
      "http://100.64.1.1:" + p + "/a.pdf",          "http://169.254.169.254:" + p + "/a.pdf",
      "http://[::1]:" + p + "/a.pdf",               "http://[::ffff:127.0.0.1]:" + p + "/a.pdf",
      "http://[fd00::5]:" + p + "/a.pdf",           "http://[fe80::1]:" + p + "/a.pdf",
      "http://localhost:" + p + "/a.pdf",           "http://LocalHost.:" + p + "/a.pdf",
      "http://files.localhost:" + p + "/a.pdf",     "http://inward4.test:" + p + "/a.pdf",
      "http://inward6.test:" + p + "/a.pdf",        "https://inward4.test:" + p + "/a.pdf",
      "http://198.51.100.2:8080@127.0.0.1:" + p + "/a.pdf",
      "http://198.51.100.2:" + outside.port() + "/to?u=http://127.0.0.1:" + p + "/a.pdf",
      "http://198.51.100.2:" + outside.port() + "/to?u=http://inward6.test:" + p + "/a.pdf",
      "http://outward.test:" + outside.port() + "/to?u=http://0x7f000001:" + p + "/a.pdf",
  };
  const std::vector<std::string> outward = {
      "http://198.51.100.2:" + outside.port() + "/a.pdf",
      "http://[2001:db8::1]:" + outside6.port() + "/a.pdf",
      "http://outward.test:" + outside.port() + "/a.pdf",
  };
  const struct {
    std::string name;
    ProxySetting proxy;
  } routes[] = {
      {"direct", {.mode = ProxyMode::kNone}},
      {"tinyproxy", Manual("http://" + tinyproxy.address())},
      {"microsocks", Manual("socks5h://" + microsocks.address())},
  };
  for (const auto& route : routes) {
    for (const std::string& link : inward) {
      SCOPED_TRACE(route.name + " " + link);
      TempFolder folder;
      const FileOutcome o = FetchFile(link, folder.path().string(), "x.pdf", {.pageUrl = mirrorPage, .proxy = route.proxy});
      EXPECT_EQ(o.kind, FileKind::kRefusedLink);
      EXPECT_EQ(o.reason, "文件地址指向本机或内网");
      EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{});
    }
    for (const std::string& link : outward) {
      SCOPED_TRACE(route.name + " " + link);
      TempFolder folder;
      const FileOutcome o = FetchFile(link, folder.path().string(), "x.pdf", {.pageUrl = mirrorPage, .proxy = route.proxy});
      EXPECT_EQ(o.kind, FileKind::kSaved) << o.reason;
    }
    // A mirror the user runs on the loopback still gets its files from there.
    TempFolder folder;
    const FileOutcome o = FetchFile("http://127.0.0.1:" + own.port() + "/a.pdf", folder.path().string(), "x.pdf",
                                    {.pageUrl = "http://127.0.0.1:8080/10.1/x", .proxy = route.proxy});
    EXPECT_EQ(o.kind, FileKind::kSaved) << route.name << ": " << o.reason;
  }
  EXPECT_EQ(service.accepted(), 0) << "a connection reached the machine's service";
  EXPECT_EQ(own.accepted(), 3);
}

TEST(InwardTest, NoLinkFromOutsideReachesTheMachineInANetworkNamespace) {
  if (const auto why = NetworkNamespaceUnavailable()) GTEST_SKIP() << *why;
  if (std::system("command -v mount >/dev/null && unshare -n -m true") != 0) GTEST_SKIP() << "unshare -m is not allowed here";
  const Rerun inner = RerunUnder({"unshare", "-n", "-m"}, "InwardNamespaceTest.*", "DOI_HARVEST_IN_NETNS");
  ExpectInnerTestsPassed(inner, 1);
}

// The host a link names is the host asked, whatever its user information
// says, and the outcome shows the URL as asked.
TEST(InwardTest, UserInformationDoesNotChooseTheServer) {
  httplib::Server files;
  std::atomic<int> requests{0};
  std::string authorization;
  files.Get("/a.pdf", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    authorization = req.get_header_value("Authorization");
    res.set_content(kPdf, "application/pdf");
  });
  const int port = files.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { files.listen_after_bind(); });
  ASSERT_TRUE(WaitUntil([&] { return files.is_running(); }));
  const int closed = FreePort();
  // The text before "@" names 127.0.0.2:closed, which nothing serves.
  const std::string link = "http://127.0.0.2:" + std::to_string(closed) + "@127.0.0.1:" + std::to_string(port) + "/a.pdf#p";
  TempFolder folder;
  const FileOutcome o = FetchFile(link, folder.path().string(), "x.pdf", {.proxy = {.mode = ProxyMode::kNone}});
  EXPECT_EQ(o.kind, FileKind::kSaved) << o.reason;
  EXPECT_EQ(o.url, "http://127.0.0.1:" + std::to_string(port) + "/a.pdf");
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(authorization, "") << "the link's user information went to the server";
  // The job paces, fetches and reports the same reading of the row's link.
  HarvestRow row("10.1000/x");
  row.SetLink(link);
  EXPECT_EQ(FileUrlOf(row), "http://127.0.0.1:" + std::to_string(port) + "/a.pdf");
  row.SetLink("//u:p@127.0.0.1:" + std::to_string(port) + "/b.pdf");
  EXPECT_EQ(FileUrlOf(row), "http://127.0.0.1:" + std::to_string(port) + "/b.pdf");
  files.stop();
  serving.join();
}

}  // namespace
