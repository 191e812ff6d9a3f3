// A 200 MiB PDF downloaded from a loopback server, by our download (FetchFile,
// as the download run fetches each file) beside `curl -s -o` of the same
// file. Both run as child processes started the same way, so each case's
// time includes one process start, and its peak_MiB is that child's own RSS
// high-water mark (wait4's rusage): what one file costs in memory, whatever
// its size. Targets: ours within 1.2x of curl's time, peak under 64 MiB.
// A third case syncs curl's file afterwards: ours syncs before its rename.
// Run with --benchmark_enable_random_interleaving=true.
//
// The same binary is the child for our case: download_bench --fetch URL FOLDER.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/download.h"

extern char** environ;

namespace {

constexpr std::size_t kFileBytes = std::size_t{200} << 20;
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
static_assert(kFileBytes % kBlockBytes == 0, "the last block is a whole one");

// Serves /file.pdf: kFileBytes starting with "%PDF-" and ending with
// "%%EOF", as a whole PDF does, made up as it is sent from three blocks, so
// the server holds no file.
class FileServer {
 public:
  FileServer() {
    block_.assign(kBlockBytes, 'p');
    block_.replace(0, 9, "%PDF-1.7\n");
    plain_.assign(kBlockBytes, 'p');
    end_.assign(kBlockBytes, 'p');
    end_.replace(kBlockBytes - 7, 7, "\n%%EOF\n");
    server_.Get("/file.pdf", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kFileBytes, "application/pdf",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::string& block =
                                     offset == 0 ? block_ : offset + kBlockBytes >= kFileBytes ? end_ : plain_;
                                 return sink.write(block.data(), std::min(length, block.size()));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("bind failed");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file.pdf"; }

 private:
  httplib::Server server_;
  std::string block_, plain_, end_;
  std::thread thread_;
  int port_ = 0;
};

FileServer& Server() {
  static FileServer server;
  return server;
}

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dh-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Runs argv to its end; its peak RSS in MiB, or -1 when it failed.
double RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

std::string Self() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

enum class Client { kOurs, kCurl, kCurlThenSync };

// The file on the disk, as ours leaves it before its rename.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

void Download(benchmark::State& state, Client client) {
  const std::string url = Server().url();
  Folder folder;
  const std::string file = folder.path + "/10.1000_bench.pdf";
  double peak = 0;
  for (auto _ : state) {
    const std::vector<std::string> args =
        client == Client::kOurs ? std::vector<std::string>{Self(), "--fetch", url, folder.path}
                                : std::vector<std::string>{"/usr/bin/curl", "-s", "-f", "-o", file, url};
    const double mib = RunChild(args);
    const bool synced = client != Client::kCurlThenSync || SyncFile(file);
    if (mib < 0 || !synced || std::filesystem::file_size(file) != kFileBytes) {
      state.SkipWithError("the download failed");
      break;
    }
    peak = std::max(peak, mib);
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["peak_MiB"] = peak;
}

void BM_Download200MiB_Ours(benchmark::State& state) { Download(state, Client::kOurs); }
void BM_Download200MiB_Curl(benchmark::State& state) { Download(state, Client::kCurl); }
// curl does not sync what it wrote; ours does before the rename, so that a
// power cut never leaves a named file half on the disk.
void BM_Download200MiB_CurlThenSync(benchmark::State& state) { Download(state, Client::kCurlThenSync); }
BENCHMARK(BM_Download200MiB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Download200MiB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Download200MiB_CurlThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0) {
    const FileOutcome outcome = FetchFile(argv[2], argv[3], "10.1000_bench.pdf");
    if (outcome.kind != FileKind::kSaved) {
      std::fprintf(stderr, "%s\n", outcome.reason.c_str());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
