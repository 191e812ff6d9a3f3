// The engine's figures, each beside its baseline; run with
// --benchmark_enable_random_interleaving=true.
//
//  - The job time model: five rows with download on, on loopback, their files
//    on another server and on the mirror's own, on the real clock; beside
//    the floor the pacing rule sets (floor_s) and the two passes the job took
//    before it was one (two_pass_s).
//  - The first request of a long list: the real program on 1,000,000 lines
//    with its list file, beside the same program with the list file off (a
//    folder where the file should be, so none can be opened); the time from
//    the start to the mirror's first request, and the program's peak memory
//    once the whole list is in (its VmHWM), per row. And once, 10,000,000
//    lines with the list file.
//  - The resume of 1,000,000 rows whose links the list file holds: the real
//    program beside one prepared statement per row into the same rows and
//    the same export, each in a process of its own (the baseline is this
//    binary: engine_bench --resume-baseline LIST STORE OUT); time and peak
//    memory.
//  - A fresh row's memory beyond its DOI's bytes, beside the DOI strings alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch/batch.h"
#include "bench_app.h"
#include "engine/export.h"
#include "engine/job.h"
#include "runtime/files.h"
#include "store/store.h"
#include "tests/mirror_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& Folder() {
  static const OwnedFolder folder("dh-engine-bench");
  return folder.path;
}

// A list of n BenchDoi lines, CR LF after each; made once per size.
std::string ListFile(int n) {
  const fs::path path = Folder() / ("dois-" + std::to_string(n) + ".txt");
  if (!fs::exists(path)) {
    std::ofstream file(path, std::ios::binary);
    std::string chunk;
    for (int i = 0; i < n; ++i) {
      chunk += BenchDoi(i);
      chunk += "\r\n";
      if (chunk.size() > (1 << 20)) {
        file << chunk;
        chunk.clear();
      }
    }
    file << chunk;
  }
  return path.string();
}

// --- the job time model ---------------------------------------------------

std::string Pdf(int i) { return "%PDF-1.7\n" + std::string(100000, static_cast<char>('a' + i)) + "\n%%EOF\n"; }

void BM_JobTimeModel(benchmark::State& state) {
  const bool sameServer = state.range(0) == 1;
  constexpr int kRows = 5;
  std::map<std::string, MirrorPage> files;
  for (int i = 0; i < kRows; ++i) files["/f/" + std::to_string(i) + ".pdf"] = {.body = Pdf(i)};
  MirrorServer fileHost(files);
  std::map<std::string, MirrorPage> pages = sameServer ? files : std::map<std::string, MirrorPage>{};
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    const std::string at = sameServer ? "" : "http://" + fileHost.host();
    pages["/10.1000/" + n] = {.body = DownloadButtonPage(at + "/f/" + n + ".pdf")};
  }
  MirrorServer mirror(pages);
  double seconds = 0;
  for (auto _ : state) {
    const OwnedFolder folder("dh-engine-bench-model");
    Job job({.mirrors = MirrorsOf({mirror.host()}), .download = true, .pdfFolder = (folder.path / "pdf").string()});
    std::vector<JobRow> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({.index = i, .row = HarvestRow("10.1000/" + std::to_string(i))});
    job.Add(std::move(rows));
    job.Close();
    const auto start = Clock::now();
    job.Start();
    const JobSummary summary = job.Wait();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!summary.completed || job.Progress().filesSaved != kRows) state.SkipWithError("the job did not save every file");
  }
  const double gap = std::chrono::duration<double>(kServerGap).count();
  // The busiest server's requests, each a gap, the last one ending the job.
  state.counters["seconds"] = seconds;
  state.counters["floor_s"] = gap * (sameServer ? 2 * kRows : kRows);
  // Every page, then every file, each followed by the pause.
  state.counters["two_pass_s"] = gap * 2 * kRows;
}
BENCHMARK(BM_JobTimeModel)->ArgName("same_server")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// --- the first request of a long list --------------------------------------

// The program (or another binary) started with args, its output in files
// of folder; its peak memory is read while it runs.
class Program {
 public:
  Program(const std::vector<std::string>& args, const fs::path& folder, const std::string& binary = DOI_HARVEST_PROGRAM) {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    errPath_ = (folder / "err").string();
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() { Kill(); }
  bool started() const { return pid_ > 0; }
  std::string Err() const { return ReadFileBytes(errPath_); }
  // Ends it; its peak resident memory in bytes.
  std::size_t Kill() {
    const std::size_t peak = Peak();
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Wait();
    return peak;
  }
  // Waits for its end: its exit status (-1 when it did not exit) and its
  // peak resident memory in bytes. The peak is read from /proc while it
  // runs: wait4's figure would also count the memory this process had when
  // the child was spawned, the two sharing it until the exec.
  std::pair<int, std::size_t> Wait() {
    if (pid_ <= 0) return {-1, 0};
    std::size_t peak = 0;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      peak = std::max(peak, Peak());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, peak};
  }

 private:
  // The child's own high-water mark (VmHWM), 0 once it is gone.
  std::size_t Peak() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
  }

  pid_t pid_ = -1;
  std::string errPath_;
};

void FirstRequest(benchmark::State& state, int rows, bool withStore) {
  const std::string list = ListFile(rows);
  MirrorServer mirror({});
  double firstSeconds = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const OwnedFolder out("dh-engine-bench-first");
    // A folder in the list file's place: no list file can be opened.
    if (!withStore) fs::create_directory(out.path / std::string(kListFileName));
    const std::size_t before = mirror.Requests().size();
    const auto start = Clock::now();
    Program program({"collect", list, "--mirror", mirror.host(), "--out", out.path.string()}, out.path);
    if (!program.started()) state.SkipWithError("the program did not start");
    while (mirror.Requests().size() == before && Clock::now() - start < std::chrono::minutes(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto requests = mirror.Requests();
    if (requests.size() == before) {
      state.SkipWithError("no request");
      break;
    }
    firstSeconds = std::chrono::duration<double>(requests[before].at - start).count();
    state.SetIterationTime(firstSeconds);
    // Until the whole list is in ("共 N 行" is said then), or ten minutes.
    const std::string whole = "共 " + std::to_string(rows) + " 行";
    while (program.Err().find(whole) == std::string::npos && Clock::now() - start < std::chrono::minutes(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (program.Err().find(whole) == std::string::npos) state.SkipWithError("the list was not taken in whole");
    peak = program.Kill();
  }
  state.counters["first_request_s"] = firstSeconds;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_bytes_per_row"] = static_cast<double>(peak) / rows;
}

void BM_FirstRequestOfAMillionLines(benchmark::State& state) { FirstRequest(state, 1'000'000, state.range(0) == 1); }
BENCHMARK(BM_FirstRequestOfAMillionLines)
    ->ArgName("list_file")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

void BM_FirstRequestOfTenMillionLines(benchmark::State& state) { FirstRequest(state, 10'000'000, true); }
BENCHMARK(BM_FirstRequestOfTenMillionLines)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// --- resume of a million found rows -----------------------------------------

constexpr int kResumeRows = 1'000'000;

std::string Link(int i) { return "https://files.example/pdf/" + BenchDoi(i) + ".pdf"; }

// A folder whose list file holds kResumeRows rows, each found; made once.
const fs::path& FoundFolder() {
  static const fs::path folder = [] {
    const fs::path path = Folder() / "found";
    fs::create_directories(path);
    StoreOpening opening = OpenStore((path / std::string(kListFileName)).string());
    if (!opening.store) throw std::runtime_error(opening.error);
    std::vector<PlacedRow> rows;
    for (int i = 0; i < kResumeRows; ++i) {
      rows.push_back({.pos = i,
                      .row = {.doi = BenchDoi(i),
                              .result = {.link = Link(i), .outcome = static_cast<int>(OutcomeKind::kFound),
                                         .reason = "找到链接", .host = "127.0.0.1:8080", .timeMs = 1700000000000 + i,
                                         .pageUrl = "http://127.0.0.1:8080/" + BenchDoi(i),
                                         .finalUrl = "http://127.0.0.1:8080/" + BenchDoi(i), .httpStatus = 200}}});
      if (rows.size() == 100'000) {
        std::string error;
        if (!opening.store->PutRows(rows, &error)) throw std::runtime_error(error);
        rows.clear();
      }
    }
    return path;
  }();
  return folder;
}

// The baseline's work, in a process of its own (engine_bench --resume-baseline
// LIST STORE OUT): the list read line by line, each DOI's last link looked up
// with one prepared statement, the rows made, the same export.
int ResumeBaseline(const std::string& list, const std::string& storeFile, const std::string& out) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(storeFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(db, "SELECT link, time_ms, mirror, page_url, final_url FROM last_results WHERE doi = ?", -1,
                     &lookup, nullptr);
  const auto text = [&](int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(lookup, column));
    return Text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(lookup, column)));
  };
  HarvestList rows;
  std::ifstream in(list, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    HarvestRow row(line);
    sqlite3_bind_blob(lookup, 1, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
    if (sqlite3_step(lookup) == SQLITE_ROW) {
      RowOutcome found = FoundEarlier(text(2), sqlite3_column_int64(lookup, 1));
      found.pageUrl = text(3);
      found.finalUrl = text(4);
      row.SetLink(text(0));
      row.SetOutcome(std::move(found));
    }
    sqlite3_reset(lookup);
    rows.rows.push_back(std::move(row));
  }
  sqlite3_finalize(lookup);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return ExportLinks(rows, out).empty() ? 0 : 1;
}

std::string Self() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// Each side in a process of its own, so that each starts with nothing in
// its heap: wall time and the process's peak memory.
void Resume(benchmark::State& state, bool ours) {
  const std::string list = ListFile(kResumeRows);
  const fs::path& folder = FoundFolder();
  const OwnedFolder out("dh-engine-bench-resume");
  std::size_t peak = 0;
  for (auto _ : state) {
    // Both sides start with the list file in the page cache, as a second run
    // finds it: the figure is the work, not the disk.
    benchmark::DoNotOptimize(ReadFileBytes((folder / std::string(kListFileName)).string()).size());
    const auto start = Clock::now();
    const std::vector<std::string> args =
        ours ? std::vector<std::string>{"collect", list, "--mirror", "127.0.0.1:1", "--out", folder.string()}
             : std::vector<std::string>{"--resume-baseline", list, (folder / std::string(kListFileName)).string(),
                                        out.path.string()};
    Program program(args, out.path, ours ? DOI_HARVEST_PROGRAM : Self());
    const auto [status, bytes] = program.Wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (status != 0) state.SkipWithError(program.Err().c_str());
    peak = bytes;
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
void BM_ResumeOfAMillionFoundRows(benchmark::State& state) { Resume(state, true); }
void BM_ResumeBaselineOneStatement(benchmark::State& state) { Resume(state, false); }
BENCHMARK(BM_ResumeOfAMillionFoundRows)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_ResumeBaselineOneStatement)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// --- a fresh row's memory ---------------------------------------------------

void RowMemory(benchmark::State& state, bool rows) {
  constexpr int kRows = 1'000'000;
  TextList dois;
  for (int i = 0; i < kRows; ++i) dois.push_back(BenchDoi(i));
  double beyond = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    HarvestList list;
    std::vector<Text> strings;
    if (rows) {
      AppendRows(list, TextList(dois));
    } else {
      strings = dois;
    }
    // The DOIs' own bytes are 23 a row: what the rows hold beyond them.
    beyond = static_cast<double>(HeapInUse() - before) / kRows - 23.0;
    benchmark::DoNotOptimize(list);
    benchmark::DoNotOptimize(strings);
  }
  state.counters["bytes_beyond_doi"] = beyond;
}
void BM_FreshRowMemory(benchmark::State& state) { RowMemory(state, true); }
void BM_FreshRowMemoryBaselineStrings(benchmark::State& state) { RowMemory(state, false); }
BENCHMARK(BM_FreshRowMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FreshRowMemoryBaselineStrings)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--resume-baseline") return ResumeBaseline(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
