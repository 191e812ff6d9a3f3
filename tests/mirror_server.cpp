/*
 * Runs an httplib server, plain or TLS, on a thread of its own and answers every request from one
 * pre-routing handler. The handler records the request, may hold or delay it, then serves the page
 * mapped to its target or a 404. The recorded requests, the hold settings, the delay, the pages
 * and the holding flag all sit under one mutex, because handlers run on server threads while tests
 * call the setters from theirs. A held request waits on the condition variable until Release sets
 * release_ or kDeadline passes.
 */
#include "mirror_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "deadline.h"

bool MirrorRequest::HasHeader(const std::string& name) const { return headers.count(name) > 0; }

std::string MirrorRequest::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

MirrorServer::MirrorServer(std::map<std::string, MirrorPage> pages, std::string address)
    : server_(std::make_unique<httplib::Server>()), address_(std::move(address)), pages_(std::move(pages)) {
  Start();
}

MirrorServer::MirrorServer(std::map<std::string, MirrorPage> pages, const std::string& certFile,
                           const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())),
      address_("127.0.0.1"),
      tls_(true),
      pages_(std::move(pages)) {
  // An SSLServer whose certificate or key failed to load reports itself invalid, so this is
  // checked before binding.
  if (!server_->is_valid()) throw std::runtime_error("mirror: TLS server not valid");
  Start();
}

void MirrorServer::Start() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    MirrorRequest seen;
    seen.at = std::chrono::steady_clock::now();
    seen.line = req.method + " " + req.target + " " + req.version;
    seen.remoteAddress = req.remote_addr;
    for (const auto& [name, value] : req.headers) {
      // httplib adds these entries for the connection's addresses, so leaving them out keeps
      // headers to what the client sent.
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
        seen.headers.emplace(name, value);
      }
    }
    // The request is recorded before any hold, so Requests() already lists a held request while it
    // waits.
    std::unique_lock lock(mutex_);
    requests_.push_back(seen);
    if (!held_.empty() && req.target == held_) {
      holding_ = true;
      // A test that never releases still ends: the request is let go at
      // the deadline.
      released_.wait_for(lock, kDeadline, [this] { return release_; });
      holding_ = false;
    }
    if (delay_.count() > 0) {
      // The lock is dropped for the sleep so other requests and the test's own calls are not
      // stalled by the delay.
      lock.unlock();
      std::this_thread::sleep_for(delay_);
      lock.lock();
    }
    const auto it = pages_.find(req.target);
    if (it == pages_.end()) {
      res.status = 404;
      res.set_content("<html><body>404 Not Found</body></html>", "text/html");
    } else {
      res.status = it->second.status;
      if (it->second.cut) {
        const std::string body = it->second.body;
        // The declared length is 4096 bytes more than the body, and the provider returns false
        // after one partial write, so the client gets a short transfer: a 10-byte body sends 6 of
        // 4106 bytes. No Location or extra headers are set on this path.
        res.set_content_provider(body.size() + 4096, "text/html",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0 && !body.empty()) sink.write(body.data(), body.size() / 2 + 1);
                                   return false;
                                 });
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      for (const auto& [name, value] : it->second.headers) res.set_header(name, value);
      // A held byte count at or past the body's size serves the body whole through the ordinary
      // path below.
      if (req.target == heldMidBody_ && heldBytes_ < it->second.body.size()) {
        const std::string body = it->second.body;
        const std::size_t first = heldBytes_;
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body, first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // With first 100 and a 300-byte body, the call at offset 0
                                   // writes 100 bytes, and the call at offset 100 waits for
                                   // release and then writes the remaining 200.
                                   if (offset < first) return sink.write(body.data() + offset, first - offset);
                                   std::unique_lock held(mutex_);
                                   holding_ = true;
                                   released_.wait_for(held, kDeadline, [this] { return release_; });
                                   holding_ = false;
                                   held.unlock();
                                   return sink.write(body.data() + offset, body.size() - offset);
                                 });
        return httplib::Server::HandlerResponse::Handled;
      }
      res.set_content(it->second.body, "text/html");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // The port is known before the accept loop starts, so host() is usable as soon as the
  // constructor returns.
  port_ = server_->bind_to_any_port(address_);
  if (port_ <= 0) throw std::runtime_error("mirror: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that already runs its accept loop.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_->stop();
      thread_.join();
      throw std::runtime_error("mirror: server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

MirrorServer::~MirrorServer() {
  // Releasing first lets handlers that wait on a hold return, so stop() and join() do not wait out
  // the deadline.
  Release();
  server_->stop();
  thread_.join();
}

std::vector<MirrorRequest> MirrorServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void MirrorServer::Hold(const std::string& target) {
  std::lock_guard lock(mutex_);
  held_ = target;
  // Clearing release_ keeps an earlier Release() from letting the new hold through at once.
  release_ = false;
}

void MirrorServer::Release() {
  {
    std::lock_guard lock(mutex_);
    release_ = true;
  }
  released_.notify_all();
}

void MirrorServer::HoldMidBody(const std::string& target, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  heldMidBody_ = target;
  heldBytes_ = bytes;
  release_ = false;
}

bool MirrorServer::Holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

std::string DownloadButtonPage(const std::string& link) {
  return "<html><body><div id=\"buttons\"><button onclick=\"location.href='" + link +
         "?download=true'\">save</button></div></body></html>";
}

void MirrorServer::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void MirrorServer::SetPages(std::map<std::string, MirrorPage> pages) {
  std::lock_guard lock(mutex_);
  pages_ = std::move(pages);
}
