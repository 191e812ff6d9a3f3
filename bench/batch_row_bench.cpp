// The batch command's CPU per row for mirror pages of 2 MiB (and of 50 KiB,
// where the row's fixed work shows), on the real program: `doi-harvest collect` run as a child process against a mirror of
// ours on loopback, with its real 8-second pause after every row. Beside it
// the baseline: the same pages fetched by libcurl (a new easy handle each,
// the connection closed after it) into one buffer kept from row to row and
// the link cut out with memmem, in a process of its own (this binary as the
// child), pausing as long.
//
// A page-sized buffer the heap hands back to the system after one row is
// faulted in again by the next, so what counts is the process's own heap
// over many rows, not a loop in this process. Each child's CPU (all its
// threads: /proc/PID/task/*/schedstat) is read during the pause after its
// first row and after its last; the rows between give the CPU per row, so
// the start, the first row and the export stay out. The Time column is that
// CPU per row (manual time); each run takes rows x 8 s. The batch command
// also keeps each row's result in its list file, synced, which the baseline
// does not.
// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
//
// The same binary is the baseline's child: batch_row_bench --curl-rows URL N PAUSE_MS.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/pacing.h"
#include "engine/collect.h"
#include "domain/page_link.h"
#include "tests/child_process.h"
#include "tests/mirror_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kLink[] = "https://files.example/10.1000/bench.pdf";

// A page of n bytes with the download button near its end, where the
// search for it costs the most, after lines written as a script writes them
// (a backslash before every slash).
std::string BigPage(std::size_t n) {
  const std::string button = DownloadButtonPage(kLink);
  const std::string line = "<div class=\"ref\">A. Author, Some Journal 12 (2001) 345.<\\/div>\n";
  std::string page = "<html><body>";
  while (page.size() + line.size() + button.size() <= n) page += line;
  page.append(n - page.size() - button.size(), ' ');
  return page + button;
}

std::string RowTarget(int row) { return "/10.1000/bench." + std::to_string(row); }

// A mirror with a page of n bytes for rows 1..rows.
std::map<std::string, MirrorPage> Pages(int rows, std::size_t n) {
  std::map<std::string, MirrorPage> pages;
  const std::string page = BigPage(n);
  for (int row = 1; row <= rows; ++row) pages[RowTarget(row)] = {.body = page};
  return pages;
}

// A folder of the bench's own, removed with what it holds.
struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "dh-batch-row-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

// CPU time so far of every thread of process pid, in nanoseconds; nullopt
// when it cannot be read. Threads that ended took their share with them, so
// the count of threads is given too.
struct CpuSample {
  std::uint64_t ns = 0;
  std::size_t threads = 0;
};
std::optional<CpuSample> SampleCpu(pid_t pid) {
  CpuSample sample;
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (!(stat >> ns)) return std::nullopt;
    sample.ns += ns;
    ++sample.threads;
  }
  if (error || sample.threads == 0) return std::nullopt;
  return sample;
}

// Runs argv, reading its standard error for the lines "[k/N]" it writes
// after each row; the CPU per row between the pause after row 1 and the one
// after row N, in seconds. Empty, with why, when the child failed.
std::optional<double> CpuPerRow(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows,
                                std::string* why) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return std::nullopt;
  }
  Child child(argv, env, Child::Streams{.out = -1, .err = pipeFds[1]});
  ::close(pipeFds[1]);
  const int errFd = pipeFds[0];
  const auto deadline = Clock::now() + std::chrono::seconds(60) + rows * std::chrono::milliseconds(kServerGap.count());
  std::string pending;
  std::optional<CpuSample> first, last;
  const std::string firstMark = "[1/";
  const std::string lastMark = "[" + std::to_string(rows) + "/" + std::to_string(rows) + "]";
  while (!last && Clock::now() < deadline) {
    pollfd readable{errFd, POLLIN, 0};
    if (::poll(&readable, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(errFd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      const bool isFirst = line.starts_with(firstMark);
      const bool isLast = line.starts_with(lastMark);
      if (!isFirst && !isLast) continue;
      // Well inside the pause: the row's result has been written by then.
      std::this_thread::sleep_for(std::chrono::milliseconds(kServerGap.count() / 4));
      (isFirst ? first : last) = SampleCpu(child.pid());
      if (isFirst && !first) *why = "cannot read the child's CPU";
    }
  }
  ::close(errFd);
  const std::optional<int> status = child.WaitFor(std::chrono::milliseconds(kServerGap.count()) * 2);
  if (!first || !last) {
    if (why->empty()) *why = "the child did not report its rows; last output: " + pending;
    return std::nullopt;
  }
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    *why = "the child failed";
    return std::nullopt;
  }
  if (first->threads != last->threads) {
    *why = "the child's threads came and went between the samples";
    return std::nullopt;
  }
  return static_cast<double>(last->ns - first->ns) / 1e9 / (rows - 1);
}

fs::path SelfFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void Report(benchmark::State& state, const std::optional<double>& perRow, const std::string& why) {
  if (!perRow) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetIterationTime(*perRow);
  state.counters["cpu_ms_per_row"] = *perRow * 1e3;
}

void BM_BatchCommandCpuPerRow(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  MirrorServer mirror(Pages(rows, static_cast<std::size_t>(state.range(1)) << 10));
  for (auto _ : state) {
    TempFolder folder;
    std::string dois;
    for (int row = 1; row <= rows; ++row) dois += RowTarget(row).substr(1) + "\n";
    std::ofstream(folder.path / "dois.txt") << dois;
    // No saved settings of the user's are read.
    const std::string home = (folder.path / "home").string();
    std::string why;
    const std::optional<double> perRow =
        CpuPerRow({(SelfFolder() / "doi-harvest").string(), "collect", (folder.path / "dois.txt").string(),
                   "--mirror", mirror.host(), "--out", folder.path.string()},
                  EnvironmentWith({"XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home}), rows, &why);
    Report(state, perRow, why);
  }
}

void BM_CurlEasyAndMemmemCpuPerRow(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  MirrorServer mirror(Pages(rows, static_cast<std::size_t>(state.range(1)) << 10));
  const std::string url = "http://" + mirror.host() + "/10.1000/bench.";
  for (auto _ : state) {
    std::string why;
    const std::optional<double> perRow =
        CpuPerRow({(SelfFolder() / "batch_row_bench").string(), "--curl-rows", url, std::to_string(rows),
                   std::to_string(kServerGap.count())},
                  EnvironmentWith({}), rows, &why);
    Report(state, perRow, why);
  }
}

// Arguments: rows, page KiB.
BENCHMARK(BM_BatchCommandCpuPerRow)->Args({6, 2048})->Args({6, 50})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlEasyAndMemmemCpuPerRow)->Args({6, 2048})->Args({6, 50})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string MemmemLink(const std::string& page) {
  const void* left = memmem(page.data(), page.size(), kLinkLeftMarker.data(), kLinkLeftMarker.size());
  if (!left) return {};
  const char* from = static_cast<const char*>(left) + kLinkLeftMarker.size();
  const std::size_t rest = page.size() - static_cast<std::size_t>(from - page.data());
  const void* right = memmem(from, rest, kLinkRightMarker.data(), kLinkRightMarker.size());
  if (!right) return {};
  return std::string(from, static_cast<const char*>(right));
}

// The baseline's child: rows pages fetched one after another, each link cut
// out, "[k/N]" on standard error after each, then the pause. The page's
// buffer keeps its capacity from row to row, as a plain loop's does.
int CurlRows(const std::string& url, int rows, int pauseMs) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  std::string page;
  for (int row = 1; row <= rows; ++row) {
    page.clear();
    CURL* easy = curl_easy_init();
    const std::string rowUrl = url + std::to_string(row);
    const bool fetched = easy && curl_easy_setopt(easy, CURLOPT_URL, rowUrl.c_str()) == CURLE_OK &&
                         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Append) == CURLE_OK &&
                         curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page) == CURLE_OK &&
                         curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
                         curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
                         curl_easy_perform(easy) == CURLE_OK;
    curl_easy_cleanup(easy);
    if (!fetched || MemmemLink(page) != kLink) {
      std::fprintf(stderr, "row %d: no link\n", row);
      return 1;
    }
    std::fprintf(stderr, "[%d/%d]\n", row, rows);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  curl_global_cleanup();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--curl-rows") == 0) {
    return CurlRows(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
