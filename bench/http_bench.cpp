// The request layer beside plain libcurl doing the same work, on loopback:
//   - a page fetched and its link cut out (RequestPage + TextBetween against
//     a new libcurl easy handle + memmem), for a 50 KiB and a 2 MiB page;
//   - a second HTTPS request to the same server (RequestPage against an easy
//     handle that keeps its CA cache and TLS session; both open a new
//     connection per request), both trusting the system's CA bundle plus the
//     server's certificate: a bundle of the system's size is what makes
//     parsing it again for each request costly;
//   - the peak memory of a page fetched under a 32 MiB cap (RequestPage
//     against libcurl stopping at the cap), for a 64 MiB and a 2 GiB page
//     that the server makes up as it sends. peak_MiB is the process's, so
//     run one memory case per process (--benchmark_filter).
// Run with --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/request.h"
#include "inet/inet.h"
#include "text/markers.h"

namespace {

constexpr std::string_view kLeft = "onclick=\"location.href='";
constexpr std::string_view kRight = "?download=true'";
constexpr std::string_view kLink = "/downloads/10.1000/xyz.pdf";
constexpr std::uint64_t kCapBytes = 32u << 20;

// A page of n bytes with its download button near the end, where the
// search for it costs the most.
std::string MakePage(std::size_t n) {
  const std::string button = std::string("<button ") + std::string(kLeft) + std::string(kLink) +
                             std::string(kRight) + "\">download</button>";
  std::string page(n - button.size() - 100, 'p');
  page += button;
  page.append(100, 'q');
  return page;
}

class PageServer {
 public:
  PageServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    for (std::size_t n : {std::size_t{50} << 10, std::size_t{2} << 20}) pages_[n] = MakePage(n);
    server_->Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(pages_.at(std::stoul(req.get_param_value("n"))), "text/html");
    });
    // Made up as it is sent, so the server itself holds no page.
    server_->Get("/huge", [](const httplib::Request& req, httplib::Response& res) {
      const std::uint64_t n = std::stoull(req.get_param_value("n"));
      res.set_chunked_content_provider("text/html", [n](std::size_t offset, httplib::DataSink& sink) {
        static const std::string block(1 << 16, 'h');
        if (offset >= n) {
          sink.done();
          return true;
        }
        return sink.write(block.data(), std::min<std::uint64_t>(block.size(), n - offset));
      });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!server_->is_running()) throw std::runtime_error("page server did not start");
  }
  ~PageServer() {
    server_->stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  std::map<std::size_t, std::string> pages_;
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
};

PageServer& Plain() {
  static PageServer server(std::make_unique<httplib::Server>(), "http");
  return server;
}

// The system's CA bundle, as libcurl on Debian has it built in.
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// A self-signed certificate made for this run, a TLS server with it, and a
// bundle of the system's certificates and this one.
struct Tls {
  std::filesystem::path dir;
  std::string cert, key, bundle;
  std::unique_ptr<PageServer> server;
  Tls() {
    char pattern[] = "/tmp/http-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    cert = (dir / "cert.pem").string();
    key = (dir / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
        " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    bundle = (dir / "bundle.pem").string();
    const std::string join = std::string("cat ") + kSystemBundle + " " + cert + " > " + bundle;
    if (std::system(join.c_str()) != 0) throw std::runtime_error("cannot make the CA bundle");
    server = std::make_unique<PageServer>(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https");
  }
  ~Tls() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

Tls& Secure() {
  static Tls tls;
  return tls;
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Stops at the cap, as the layer does.
size_t AppendCapped(char* data, size_t size, size_t count, void* out) {
  auto* page = static_cast<std::string*>(out);
  if (page->size() + size * count > kCapBytes) return 0;
  page->append(data, size * count);
  return size * count;
}

bool SetUp(CURL* easy, const std::string& url, std::string* page, curl_write_callback write = Append) {
  return curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, page) == CURLE_OK &&
         // Direct, whatever the environment says.
         curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;
}

std::string MemmemLink(const std::string& page) {
  const void* left = memmem(page.data(), page.size(), kLeft.data(), kLeft.size());
  if (!left) return {};
  const char* from = static_cast<const char*>(left) + kLeft.size();
  const std::size_t rest = page.size() - static_cast<std::size_t>(from - page.data());
  const void* right = memmem(from, rest, kRight.data(), kRight.size());
  if (!right) return {};
  return std::string(from, static_cast<const char*>(right));
}

const char kRunHeaders[] = "User-Agent: Mozilla/5.0 (Linux; Android 6.0) Mobile";

void BM_RequestPageAndLink(benchmark::State& state) {
  const std::string url = Plain().url("/page?n=" + std::to_string(state.range(0)));
  for (auto _ : state) {
    const Bytes page = RequestPage(url, {.extraHeaders = kRunHeaders, .completeHeaders = true});
    const Text link = TextBetween(page, kLeft, kRight);
    if (link != kLink) state.SkipWithError("no link");
    benchmark::DoNotOptimize(link);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestPageAndLink)->Arg(50 << 10)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);

void BM_CurlEasyAndMemmem(benchmark::State& state) {
  const std::string url = Plain().url("/page?n=" + std::to_string(state.range(0)));
  for (auto _ : state) {
    std::string page;
    EasyPtr easy{curl_easy_init()};
    // Closes its connection when done, as the layer does.
    if (!easy || !SetUp(easy.get(), url, &page) || curl_easy_setopt(easy.get(), CURLOPT_FORBID_REUSE, 1L) != CURLE_OK ||
        curl_easy_perform(easy.get()) != CURLE_OK) {
      state.SkipWithError("fetch failed");
      break;
    }
    const std::string link = MemmemLink(page);
    if (link != kLink) state.SkipWithError("no link");
    benchmark::DoNotOptimize(link);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CurlEasyAndMemmem)->Arg(50 << 10)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);

void BM_RequestPageHttpsAgain(benchmark::State& state) {
  Tls& tls = Secure();
  if (!InternetSetOptionA(nullptr, INTERNET_OPTION_CA_FILE, tls.bundle.data(), static_cast<DWORD>(tls.bundle.size()))) {
    state.SkipWithError("CA file refused");
    return;
  }
  const std::string url = tls.server->url("/page?n=51200");
  // The first request of the thread loads the CA file; the loop measures the ones after.
  if (RequestPage(url).empty()) state.SkipWithError("first request failed");
  for (auto _ : state) {
    const Bytes page = RequestPage(url, {.extraHeaders = kRunHeaders, .completeHeaders = true});
    if (page.size() != 51200) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_RequestPageHttpsAgain)->Unit(benchmark::kMicrosecond);

void BM_CurlEasyHttpsKeepingCaCache(benchmark::State& state) {
  Tls& tls = Secure();
  const std::string url = tls.server->url("/page?n=51200");
  std::string page;
  EasyPtr easy{curl_easy_init()};
  if (!easy || !SetUp(easy.get(), url, &page) ||
      curl_easy_setopt(easy.get(), CURLOPT_CAINFO, tls.bundle.c_str()) != CURLE_OK ||
      // A certificate folder turns libcurl's CA cache off.
      curl_easy_setopt(easy.get(), CURLOPT_CAPATH, static_cast<const char*>(nullptr)) != CURLE_OK ||
      // A new connection per request, as the layer makes.
      curl_easy_setopt(easy.get(), CURLOPT_FORBID_REUSE, 1L) != CURLE_OK ||
      curl_easy_perform(easy.get()) != CURLE_OK) {
    state.SkipWithError("first request failed");
    return;
  }
  for (auto _ : state) {
    page.clear();
    if (curl_easy_perform(easy.get()) != CURLE_OK || page.size() != 51200) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_CurlEasyHttpsKeepingCaCache)->Unit(benchmark::kMicrosecond);

double PeakMiB() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_RequestPageCappedPeak(benchmark::State& state) {
  const std::string url = Plain().url("/huge?n=" + std::to_string(state.range(0)));
  RequestFailure failure;
  for (auto _ : state) {
    const Bytes page = RequestPage(url, {.maxBodyBytes = kCapBytes, .failure = &failure});
    const Text link = TextBetween(page, kLeft, kRight);
    benchmark::DoNotOptimize(link);
  }
  if (failure.error != ERROR_INTERNET_BODY_TOO_LARGE) state.SkipWithError("not stopped at the cap");
  state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_RequestPageCappedPeak)
    ->Arg(int64_t{64} << 20)
    ->Arg(int64_t{2} << 30)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CurlEasyCappedPeak(benchmark::State& state) {
  const std::string url = Plain().url("/huge?n=" + std::to_string(state.range(0)));
  for (auto _ : state) {
    std::string page;
    page.reserve(kCapBytes);
    EasyPtr easy{curl_easy_init()};
    if (!easy || !SetUp(easy.get(), url, &page, AppendCapped) || curl_easy_perform(easy.get()) != CURLE_WRITE_ERROR) {
      state.SkipWithError("not stopped at the cap");
    }
    benchmark::DoNotOptimize(MemmemLink(page));
  }
  state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_CurlEasyCappedPeak)->Arg(int64_t{64} << 20)->Arg(int64_t{2} << 30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
