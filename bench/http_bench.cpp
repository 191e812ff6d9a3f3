// RequestPage fetching a 50 KiB page from a loopback server, beside a plain
// libcurl easy-handle fetch of the same page. Both open a new connection for
// every fetch, as RequestPage does.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "http/request.h"

namespace {

constexpr std::size_t kPageBytes = 50 * 1024;

class PageServer {
 public:
  PageServer() : page_(kPageBytes, 'p') {
    server_.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page_, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

 private:
  std::string page_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

PageServer& Server() {
  static PageServer server;
  return server;
}

void BM_RequestPage(benchmark::State& state) {
  const std::string url = Server().url();
  for (auto _ : state) {
    Bytes page = RequestPage(url, {.extraHeaders = "User-Agent: bench", .completeHeaders = true});
    if (page.size() != kPageBytes) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_RequestPage)->Unit(benchmark::kMicrosecond);

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

void BM_PlainCurlEasy(benchmark::State& state) {
  const std::string url = Server().url();
  for (auto _ : state) {
    std::string page;
    std::unique_ptr<CURL, EasyCleanup> easy{curl_easy_init()};
    bool ok = easy != nullptr;
    // The page.
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()) == CURLE_OK;
    // Into a string.
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Append) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &page) == CURLE_OK;
    // Direct, whatever the environment says.
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_PROXY, "") == CURLE_OK;
    ok = ok && curl_easy_perform(easy.get()) == CURLE_OK;
    if (!ok || page.size() != kPageBytes) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_PlainCurlEasy)->Unit(benchmark::kMicrosecond);

}  // namespace
