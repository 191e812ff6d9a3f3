// What a request tells its caller when it fails, for the reasons a user can
// act on (each certificate problem by name, a process out of files), and
// what the layer does on hops it follows itself: IPv6 servers, redirects
// that change the verb or the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/request.h"
#include "http_servers.h"
#include "inet/inet.h"
#include "temp_folder.h"
#include "trusted_certificate.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Certificates made by openssl for this suite: a root authority the
// requests trust, an intermediate it signed, and server certificates for
// 127.0.0.1 with each problem a server may have.
class Certificates {
 public:
  explicit Certificates(const std::string& dir) : dir_(dir) {
    {
      std::ofstream config(dir + "/ca.cnf");
      config << "[ca]\ndefault_ca = own\n[own]\ndir = " << dir << "\ndatabase = " << dir << "/index.txt\n"
             << "new_certs_dir = " << dir << "\nserial = " << dir << "/serial\ndefault_md = sha256\n"
             << "policy = anything\ncopy_extensions = copy\nunique_subject = no\n[anything]\ncommonName = supplied\n"
             << "[authority]\nbasicConstraints = critical,CA:true\nkeyUsage = keyCertSign\n";
      std::ofstream(dir + "/index.txt");
      std::ofstream(dir + "/serial") << "01\n";
    }
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509" + key + " -days 2 -subj /CN=root -addext basicConstraints=critical,CA:true"
        " -addext keyUsage=keyCertSign -keyout " + dir + "/root.key -out " + root());
    Request("intermediate", "/CN=intermediate", "-addext basicConstraints=critical,CA:true");
    Run("openssl ca -batch -config " + dir + "/ca.cnf -extensions authority -cert " + root() + " -keyfile " + dir +
        "/root.key -days 2 -in " + dir + "/intermediate.csr -out " + dir + "/intermediate.pem");
    for (const char* name : {"expired", "future", "chain"}) {
      Request(name, "/CN=127.0.0.1", "-addext subjectAltName=IP:127.0.0.1");
    }
    Sign("expired", root(), dir + "/root.key", "-startdate 20200101000000Z -enddate 20200102000000Z");
    Sign("future", root(), dir + "/root.key", "-startdate 20990101000000Z -enddate 20990102000000Z");
    // Signed by the intermediate, which the server leaves out.
    Sign("chain", dir + "/intermediate.pem", dir + "/intermediate.key", "-days 2");
  }
  std::string root() const { return dir_ + "/root.pem"; }
  std::string Cert(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

 private:
  static void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  void Request(const std::string& name, const std::string& subject, const std::string& extension) {
    Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj " + subject + " " + extension +
        " -keyout " + Key(name) + " -out " + dir_ + "/" + name + ".csr");
  }
  void Sign(const std::string& name, const std::string& cert, const std::string& key, const std::string& dates) {
    Run("openssl ca -batch -config " + dir_ + "/ca.cnf -cert " + cert + " -keyfile " + key + " " + dates + " -in " +
        dir_ + "/" + name + ".csr -out " + Cert(name));
  }
  std::string dir_;
};

TEST(RequestFailureTest, EachCertificateProblemHasItsOwnCode) {
  TempFolder dir;
  TempFolder selfDir;
  const Certificates certificates(dir.path().string());
  const SelfSignedCertificate selfSigned(selfDir.path().string());
  const TrustedCertificate trusted(certificates.root());
  ASSERT_TRUE(trusted.ok());
  const struct {
    std::string name, cert, key, host;
    std::uint32_t error;
  } cases[] = {
      {"self-signed", selfSigned.certFile, selfSigned.keyFile, "127.0.0.1", ERROR_INTERNET_SEC_CERT_SELF_SIGNED},
      {"expired", certificates.Cert("expired"), certificates.Key("expired"), "127.0.0.1",
       ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {"not yet valid", certificates.Cert("future"), certificates.Key("future"), "127.0.0.1",
       ERROR_INTERNET_SEC_CERT_NOT_YET_VALID},
      {"chain without its intermediate", certificates.Cert("chain"), certificates.Key("chain"), "127.0.0.1",
       ERROR_INTERNET_INVALID_CA},
      // The certificate names 127.0.0.1; its chain is whole once the
      // intermediate comes with it.
      {"another host's name", certificates.Cert("chain") + "+", certificates.Key("chain"), "localhost",
       ERROR_INTERNET_SEC_CERT_CN_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string certFile = c.cert;
    if (certFile.ends_with('+')) {
      certFile.pop_back();
      std::ofstream bundle(dir.Path("bundle.pem"));
      bundle << std::ifstream(certFile).rdbuf() << std::ifstream(dir.Path("intermediate.pem")).rdbuf();
      certFile = dir.Path("bundle.pem");
    }
    TestServer server(certFile, c.key);
    RequestFailure failure;
    EXPECT_EQ(RequestPage("https://" + c.host + ":" + std::to_string(server.port()) + "/echo/x", {.failure = &failure}),
              "");
    EXPECT_EQ(failure.error, c.error);
  }
  // The same chain with its intermediate is sound.
  {
    std::ofstream bundle(dir.Path("whole.pem"));
    bundle << std::ifstream(certificates.Cert("chain")).rdbuf() << std::ifstream(dir.Path("intermediate.pem")).rdbuf();
  }
  TestServer whole(dir.Path("whole.pem"), certificates.Key("chain"));
  RequestFailure failure;
  EXPECT_THAT(RequestPage(whole.base() + "/echo/x", {.failure = &failure}), HasSubstr("GET /echo/x"));
  EXPECT_EQ(failure.error, ERROR_SUCCESS);
}

// A process that may open no more files cannot make the request's socket:
// the caller hears that, not that the server refused.
TEST(RequestFailureTest, OutOfFilesIsToldApartFromARefusal) {
  TestServer server;
  RequestFailure failure;
  // The thread's first request makes what the thread keeps (its multi handle).
  ASSERT_EQ(RequestPage(server.base() + "/bytes?n=3", {.failure = &failure}), "012");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(spare, 0);
  std::vector<int> taken;
  {
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(spare) + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd = dup(spare); fd >= 0; fd = dup(spare)) taken.push_back(fd);
    RequestPage(server.base() + "/bytes?n=3", {.failure = &failure});
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  }
  close(spare);
  EXPECT_FALSE(taken.empty());
  EXPECT_EQ(failure.error, ERROR_INTERNET_OUT_OF_HANDLES);
  EXPECT_EQ(RequestPage(server.base() + "/bytes?n=3", {.failure = &failure}), "012");
}

TEST(RequestHopTest, ServersOnIpv6) {
  httplib::Server six;
  six.Get(R"(/echo/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.path + " " + req.version, "text/plain");
  });
  const int port = six.bind_to_any_port("::1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { six.listen_after_bind(); });
  ASSERT_TRUE(WaitUntil([&] { return six.is_running(); }));
  const std::string p = std::to_string(port);
  for (const std::string& url : {"http://[::1]:" + p + "/echo/six", "HTTP://[0:0::1]:" + p + "/echo/six"}) {
    RequestFailure failure;
    EXPECT_EQ(RequestPage(url, {.failure = &failure}), "GET /echo/six HTTP/1.1") << url;
    EXPECT_EQ(failure.error, ERROR_SUCCESS) << url;
  }
  // A redirect from IPv4 to IPv6, followed by the layer itself.
  TestServer four;
  Text finalUrl;
  EXPECT_EQ(RequestPage(four.base() + "/redirect?to=http://[::1]:" + p + "/echo/moved", {.finalUrl = &finalUrl}),
            "GET /echo/moved HTTP/1.1");
  EXPECT_EQ(finalUrl, "http://[::1]:" + p + "/echo/moved");
  six.stop();
  serving.join();
}

// Hops the layer follows: the verb as browsers change it, credentials of
// the caller kept from a server it did not name, user information in a
// Location never sent.
TEST(RequestHopTest, RedirectsChangeVerbAndKeepCredentialsHome) {
  TestServer echo;
  TestServer other("127.0.0.2");
  httplib::Server redirects;
  redirects.Post(R"(/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", req.get_param_value("to"));
  });
  redirects.Post("/home", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie") + "|" + req.get_header_value("Authorization"), "text/plain");
  });
  const int port = redirects.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { redirects.listen_after_bind(); });
  ASSERT_TRUE(WaitUntil([&] { return redirects.is_running(); }));
  const std::string from = "http://127.0.0.1:" + std::to_string(port);
  const struct {
    int status;
    std::string verbLine;
    bool body;
  } verbs[] = {{301, "GET /echo/v", false}, {302, "GET /echo/v", false}, {303, "GET /echo/v", false},
               {307, "POST /echo/v", true}, {308, "POST /echo/v", true}};
  for (const auto& v : verbs) {
    const Bytes page = RequestPage(from + "/" + std::to_string(v.status) + "?to=" + echo.base() + "/echo/v",
                                   {.method = 1, .postText = "posted-body"});
    EXPECT_THAT(page, HasSubstr(v.verbLine + " HTTP/1.1\n")) << v.status;
    if (v.body) {
      EXPECT_THAT(page, HasSubstr("posted-body")) << v.status;
    } else {
      EXPECT_THAT(page, Not(HasSubstr("posted-body"))) << v.status;
    }
  }
  Text cookies = "session=secret";
  const RequestPageOptions withCredentials = {.method = 1, .submitCookies = &cookies,
                                              .extraHeaders = "Authorization: Basic c2VjcmV0"};
  EXPECT_EQ(RequestPage(from + "/307?to=/home", withCredentials), "session=secret|Basic c2VjcmV0");
  const Bytes away = RequestPage(from + "/307?to=" + other.base() + "/echo/away", withCredentials);
  EXPECT_THAT(away, HasSubstr("POST /echo/away"));
  EXPECT_THAT(away, Not(HasSubstr("secret")));
  EXPECT_THAT(away, Not(HasSubstr("Authorization")));
  const Bytes userInfo = RequestPage(from + "/307?to=http://who:pw@127.0.0.2:" + std::to_string(other.port()) + "/echo/u",
                                     {.method = 1});
  EXPECT_THAT(userInfo, HasSubstr("POST /echo/u"));
  EXPECT_THAT(userInfo, Not(HasSubstr("Authorization")));
  redirects.stop();
  serving.join();
}

}  // namespace
