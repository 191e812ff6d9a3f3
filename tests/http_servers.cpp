/*
 * Runs the local servers the request tests talk to: an in-process cpp-httplib server with fixed
 * routes (optionally over TLS), a raw socket server that sends back the exact request bytes or
 * holds connections silently, and tinyproxy and microsocks run as child processes. Each
 * constructor binds or picks a port and then blocks until a TCP connect to it succeeds, so a test
 * can send right away. The servers run on their own threads or processes; flags and counters they
 * share with the test thread are atomics. Destructors stop them and join the thread or reap the
 * child.
 */
#include "http_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Port 0 leaves the choice of port to bind; a host that is not a dotted IPv4 address throws.
sockaddr_in Loopback(int port, const std::string& host = "127.0.0.1") {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) throw std::runtime_error("bad address " + host);
  return address;
}

// Uses a new socket for each try and closes it at once; a socket that cannot be made counts as not
// connectable.
bool CanConnect(int port, const std::string& host) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(port, host);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Retries every 20 ms and throws once kDeadline has passed.
void WaitUntilListening(int port, const std::string& host = "127.0.0.1") {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!CanConnect(port, host)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Lines end in "\n", not CRLF, which is why the tests look for "\n\n" before the body; headers
// come in the order req.headers iterates.
void Echo(const httplib::Request& req, httplib::Response& res) {
  std::string out = req.method + " " + req.target + " " + req.version + "\n";
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib's own notes about the peer, not request headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    out += name + ": " + value + "\n";
  }
  out += "\n" + req.body;
  res.set_content(out, "text/plain");
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // One last check after the deadline, so a condition met during the final nap still counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel choose; getsockname reads the choice back. The socket is closed
  // before returning, so the port is free but not reserved.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

std::string PatternBytes(std::size_t n) {
  static constexpr std::string_view kPattern = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  out.reserve(n);
  // Byte i is kPattern[i % 36]; for example byte 37 is '1'.
  for (std::size_t i = 0; i < n; ++i) out.push_back(kPattern[i % kPattern.size()]);
  return out;
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) { Start(); }

TestServer::TestServer(const std::string& address)
    : server_(std::make_unique<httplib::Server>()), address_(address) {
  Start();
}

// is_valid is false when the certificate or key cannot be loaded, so a bad pair throws here rather
// than failing later in Start.
TestServer::TestServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("TLS server not valid");
  Start();
}

void TestServer::Start() {
  httplib::Server& s = *server_;
  // Verbs cpp-httplib does not route (TRACE, CONNECT) are echoed before routing.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/echo") && (req.method == "TRACE" || req.method == "CONNECT")) {
      Echo(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The pattern is a regular expression matching any path that starts with /echo, query included
  // in the echoed target.
  s.Get("/echo.*", Echo);
  s.Post("/echo.*", Echo);
  s.Put("/echo.*", Echo);
  s.Delete("/echo.*", Echo);
  s.Options("/echo.*", Echo);
  s.Get("/cookies/set", [](const httplib::Request& req, httplib::Response& res) {
    // One Set-Cookie line per query parameter, so ?a=1&b=2 sets two cookies.
    for (const auto& [name, value] : req.params) res.set_header("Set-Cookie", name + "=" + value + "; path=/");
    res.set_content("set", "text/plain");
  });
  s.Get("/cookies/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  s.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
    // set_redirect answers 302 with a Location header; the body set after it is the "moved" the
    // tests read when not following.
    res.set_redirect(req.get_param_value("to"));
    res.set_content("moved", "text/plain");
  });
  s.Get("/bigheaders", [](const httplib::Request&, httplib::Response& res) {
    // Each line is "X-Filler-1NN: " plus 85 f's plus CRLF, 101 bytes; 60 of them make about 6060
    // bytes, which is what takes the head past 5000.
    for (int i = 0; i < 60; ++i) res.set_header("X-Filler-" + std::to_string(100 + i), std::string(85, 'f'));
    res.set_header("Set-Cookie", "big=1; path=/");
    res.set_content("big headers", "text/plain");
  });
  s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  s.Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(PatternBytes(std::stoul(req.get_param_value("n"))), "application/octet-stream");
  });
  s.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.get_param_value("n"));
    res.set_chunked_content_provider("application/octet-stream", [n](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= n) {
        sink.done();
        return true;
      }
      // offset is the count of bytes already sent. Building offset % 36 extra bytes and dropping
      // them starts the piece where the pattern left off: at offset 65536, 65536 % 36 is 16, so
      // the piece begins with kPattern[16], matching byte 65536 of PatternBytes(n). Pieces are at
      // most 64 KiB.
      const std::string piece = PatternBytes(std::min<std::size_t>(n - offset, 64 * 1024) + offset % 36).substr(offset % 36);
      return sink.write(piece.data(), piece.size());
    });
  });
  s.Get("/trickle", [this](const httplib::Request& req, httplib::Response& res) {
    const auto every = std::chrono::milliseconds(std::stoul(req.get_param_value("every")));
    // The provider is called again after each byte; it ends only when the write fails because the
    // client has gone, or when the server is stopping.
    res.set_chunked_content_provider("text/plain", [this, every](std::size_t, httplib::DataSink& sink) {
      // Short naps, so a stopping server is not held by a long interval.
      const auto next = std::chrono::steady_clock::now() + every;
      while (std::chrono::steady_clock::now() < next) {
        // The destructor sets stopping_ before stop(), so an open trickle stops within one 5 ms
        // nap instead of holding the join.
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return sink.write("x", 1);
    });
  });
  s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  // An empty or unusable address_ makes the bind fail, which throws.
  port_ = s.bind_to_any_port(address_);
  if (port_ <= 0) throw std::runtime_error("bind failed");
  thread_ = std::thread([&s] { s.listen_after_bind(); });
  // stop() only reaches a server that already runs its accept loop.
  if (!WaitUntil([&s] { return s.is_running(); })) throw std::runtime_error("server did not start");
  WaitUntilListening(port_, address_);
}

// stopping_ first, so trickle providers give up and stop() can finish before join.
TestServer::~TestServer() {
  stopping_ = true;
  server_->stop();
  thread_.join();
}

std::string TestServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_);
}

RawServer::RawServer(bool hung) : hung_(hung) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  // SO_REUSEADDR is set before bind; a failed socket shows up below as listenFd_ < 0.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("raw server failed");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts only after port_ is set, so port() and base() are ready when the constructor
  // returns.
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  for (int fd : held_) close(fd);
  close(listenFd_);
}

void RawServer::Serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms poll time-out lets the loop see stop_ within 50 ms even when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Counted before the hung check, so accepted() includes held connections.
    ++accepted_;
    if (hung_) {
      std::lock_guard lock(mutex_);
      // Held connections stay open until the destructor closes them, so a client sees neither an
      // answer nor a close.
      held_.push_back(fd);
      continue;
    }
    Answer(fd);
    close(fd);
  }
}

void RawServer::Answer(int fd) {
  std::string request;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = 0;
  while (true) {
    if (headEnd == std::string::npos) {
      headEnd = request.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        headEnd += 4;
        const std::size_t at = request.find("\r\nContent-Length: ");
        // 18 is the length of "\r\nContent-Length: "; a match is used only if it lies in the head,
        // and only in this exact spelling. For a 100-byte head with Content-Length 3, wanted is
        // 103.
        wanted = headEnd + (at != std::string::npos && at < headEnd ? std::stoul(request.substr(at + 18)) : 0);
      }
    }
    if (headEnd != std::string::npos && request.size() >= wanted) {
      ++requests_;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // Five seconds of silence, or a closed connection, ends the exchange without an answer and
    // without counting a request.
    if (poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // The body is the request bytes themselves; Connection: close tells the client the connection
  // will not be reused.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(request.size()) + "\r\nConnection: close\r\n\r\n" + request;
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE in the test process.
    const ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

SelfSignedCertificate::SelfSignedCertificate(const std::string& dir)
    : certFile(dir + "/cert.pem"), keyFile(dir + "/key.pem") {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout " + keyFile + " -out " + certFile + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

pid_t StartChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The argument pointers are built before fork; they point into argv's strings, which outlive the
  // exec call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(args[0], args.data());
    // If exec fails, the child exits with 127; the parent still gets a pid, so callers notice only
    // when the port never opens and WaitUntilListening throws.
    _exit(127);
  }
  return pid;
}

void StopChild(pid_t pid) {
  if (pid <= 0) return;
  // SIGTERM, then waitpid to reap the child so it does not linger as a zombie.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

Tinyproxy::Tinyproxy(const TinyproxyOptions& options) {
  port_ = FreePort();
  const std::string conf = dir_.Path("tinyproxy.conf");
  {
    std::ofstream out(conf);
    out << "Port " << port_ << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 30\n"
        << "Allow 127.0.0.1\n"
        << "MaxClients 20\n"
        << "LogLevel Info\n"
        << "LogFile \"" << dir_.Path("tinyproxy.log") << "\"\n";
    if (!options.user.empty()) out << "BasicAuth " << options.user << " " << options.password << "\n";
    if (!options.bindAddress.empty()) out << "Bind " << options.bindAddress << "\n";
    if (options.onlyConnectPort != 0) out << "ConnectPort " << options.onlyConnectPort << "\n";
  }
  // -d keeps tinyproxy in the foreground, so pid_ is the proxy itself and StopChild ends it.
  pid_ = StartChild({"tinyproxy", "-d", "-c", conf});
  WaitUntilListening(port_);
}

Tinyproxy::~Tinyproxy() { StopChild(pid_); }

Microsocks::Microsocks(const std::string& user, const std::string& password, const std::string& bindAddress) {
  port_ = FreePort();
  // -i and -p set the listening address and port; credentials and the outgoing address are added
  // only when given.
  std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
  if (!bindAddress.empty()) argv.insert(argv.end(), {"-b", bindAddress});
  pid_ = StartChild(argv);
  WaitUntilListening(port_);
}

Microsocks::~Microsocks() { StopChild(pid_); }

std::string Tinyproxy::Log() const {
  // Reads the whole log as it stands now, so entries tinyproxy has not yet written are missing.
  std::ifstream in(dir_.Path("tinyproxy.log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
