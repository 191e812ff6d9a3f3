// Servers on 127.0.0.1 that the request tests talk to, each started on a
// free port by its constructor and stopped by its destructor.
#pragma once

#include "deadline.h"
#include "temp_folder.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// Polls done every 5 ms until it holds or limit has passed; done's last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kDeadline);

// A port on 127.0.0.1 that was free a moment ago.
int FreePort();

// The cpp-httplib server of the tests:
//   any method on /echo...  the body is "METHOD TARGET VERSION\n", one
//                           "Name: value\n" per request header (sorted by
//                           name), "\n", then the request body
//   /cookies/set?a=1&b=2     one Set-Cookie line per parameter ("a=1; path=/")
//   /cookies/echo            the request's Cookie header, "" without one
//   /redirect?to=URL         302 to URL
//   /bigheaders              60 headers of 100 bytes, then Set-Cookie: big=1
//   /missing                 404 with the body "no such page"
//   /bytes?n=N               N bytes of a repeating pattern (PatternBytes)
//   /chunked?n=N             the same, chunked, with no Content-Length
//   /trickle?every=MS        headers at once, then one body byte every MS ms
//                            until the client goes away
//   /loop                    302 to itself
// With a certificate and key it serves the same over TLS.
class TestServer {
 public:
  TestServer();
  // On address instead of 127.0.0.1.
  explicit TestServer(const std::string& address);
  TestServer(const std::string& certFile, const std::string& keyFile);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  int port() const { return port_; }
  // "http://ADDRESS:PORT" or "https://ADDRESS:PORT".
  std::string base() const;

 private:
  void Start();
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string address_ = "127.0.0.1";
  int port_ = 0;
  bool tls_ = false;
  std::atomic<bool> stopping_{false};
};

// n bytes: "0123456789abcdefghijklmnopqrstuvwxyz" over and over.
std::string PatternBytes(std::size_t n);

// A raw server: every connection's request head (and Content-Length body)
// comes back byte for byte as the body of a 200 answer. Hung: it accepts
// and never answers nor closes.
class RawServer {
 public:
  explicit RawServer(bool hung = false);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  // Requests whose head arrived whole.
  int requests() const { return requests_; }

 private:
  void Serve();
  void Answer(int fd);
  int listenFd_ = -1;
  int port_ = 0;
  bool hung_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};

// A self-signed certificate for 127.0.0.1 made by the openssl program.
struct SelfSignedCertificate {
  explicit SelfSignedCertificate(const std::string& dir);
  std::string certFile;
  std::string keyFile;
};

// tinyproxy in the foreground on a free port, allowing 127.0.0.1, logging
// to a file.
struct TinyproxyOptions {
  std::string user = {};      // with password: Basic authentication required
  std::string password = {};
  std::string bindAddress = {};  // the address it connects to servers from
  int onlyConnectPort = 0;       // not 0: CONNECT only to this port
};
class Tinyproxy {
 public:
  explicit Tinyproxy(const TinyproxyOptions& options = {});
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0; }
  std::string Log() const;

 private:
  TempFolder dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// microsocks, a SOCKS5 server, on 127.0.0.1 and a free port; with a user
// and password it takes only those; bindAddress: the address it connects to
// servers from.
class Microsocks {
 public:
  Microsocks(const std::string& user = {}, const std::string& password = {}, const std::string& bindAddress = {});
  ~Microsocks();
  Microsocks(const Microsocks&) = delete;
  Microsocks& operator=(const Microsocks&) = delete;
  // "127.0.0.1:PORT".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// Starts a program of the tests in the background, its output discarded;
// its pid. StopChild ends it and waits for it.
pid_t StartChild(const std::vector<std::string>& argv);
void StopChild(pid_t pid);
