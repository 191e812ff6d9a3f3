// A mirror of our own on 127.0.0.1 for the collection-run tests: serves one
// page per request target, records every request, and can hold a request
// open until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

struct MirrorPage {
  int status = 200;
  std::string body = {};
  std::string location = {};  // a redirect's target, for status 3xx
  std::vector<std::pair<std::string, std::string>> headers = {};  // more header lines, e.g. Retry-After
  // The connection breaks after the first bytes of the body: a network
  // error for the client.
  bool cut = false;
};

// One request as the mirror saw it.
struct MirrorRequest {
  std::string line;                                         // "GET /10.1000/x HTTP/1.1"
  std::chrono::steady_clock::time_point at = {};            // when the server saw it begin
  std::multimap<std::string, std::string> headers;          // names as sent
  std::string remoteAddress;                                // who connected: "127.0.0.1"
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;        // "" when absent
};

class MirrorServer {
 public:
  // pages: request target (as on the wire, "/10.1000/abc") -> page. Other
  // targets get a 404 page. Listens on address.
  explicit MirrorServer(std::map<std::string, MirrorPage> pages, std::string address = "127.0.0.1");
  // The same over TLS with this certificate and key, on 127.0.0.1: host() is
  // then "https://127.0.0.1:PORT".
  MirrorServer(std::map<std::string, MirrorPage> pages, const std::string& certFile, const std::string& keyFile);
  ~MirrorServer();
  MirrorServer(const MirrorServer&) = delete;
  MirrorServer& operator=(const MirrorServer&) = delete;

  int port() const { return port_; }
  // "ADDRESS:PORT", the mirror host setting ("https://ADDRESS:PORT" over TLS;
  // an IPv6 address in brackets).
  std::string host() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return (tls_ ? "https://" : "") + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
  }

  std::vector<MirrorRequest> Requests() const;
  // Requests to target are answered only after Release() (or the server's
  // end). Call before the request comes.
  void Hold(const std::string& target);
  void Release();
  // Requests to target get the first bytes of their body at once and the
  // rest only after Release() (or at the deadline): a transfer cut mid-body.
  void HoldMidBody(const std::string& target, std::size_t bytes);
  // Whether a held request is waiting now.
  bool Holding() const;
  // Every answer from now on comes after this long.
  void SetDelay(std::chrono::milliseconds delay);
  // The pages from now on, in place of those given so far.
  void SetPages(std::map<std::string, MirrorPage> pages);

 private:
  void Start();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string address_;
  int port_ = 0;
  bool tls_ = false;
  std::map<std::string, MirrorPage> pages_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<MirrorRequest> requests_;
  std::string held_;
  std::string heldMidBody_;
  std::size_t heldBytes_ = 0;
  bool holding_ = false;
  bool release_ = false;
  std::chrono::milliseconds delay_{0};
};

// The download button as the mirror writes it, around link.
std::string DownloadButtonPage(const std::string& link);
