// A million-line DOI list dropped on the shown window, as the user drops it:
// how long until the rows show, the longest the window's thread was held up
// meanwhile (how late a 10 ms timer on it fired), and the intake's peak
// memory beside what the rows keep. For the list in CR LF, in LF and in
// UTF-16 LE with its mark; without and with the window's list file, where
// the watch goes on until the file holds every row.
//
// The third argument is the load the bench adds while it measures: that many
// busy processes of its own (on top of whatever else the machine runs; say
// the load average with the figures).
//
// The baseline does the same work on the window's thread in one go: read
// the whole file, cut it into lines, append the rows, show them.
//
// Counters: shown_ms (drop to rows shown), stored_ms (drop to the file
// holding them), late_max_ms, gui_faults (page faults the window's thread
// took meanwhile), peak_over_held (peak resident growth during the
// intake over the resident growth the rows keep), held_bytes_per_row (heap).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/window/harvest_window.h"
#include "bench_app.h"
#include "domain/intake.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1'000'000;

enum Form : int { kCrLf = 0, kLf = 1, kUtf16Le = 2 };

const fs::path& Folder() {
  static const OwnedFolder folder("dh-intake-bench");
  return folder.path;
}

// The list of kRows DOIs in the given form, a line end after each; made once.
const std::string& ListFile(int form) {
  static std::string paths[3];
  std::string& path = paths[form];
  if (path.empty()) {
    std::string text;
    text.reserve(kRows * 25);
    for (int i = 0; i < kRows; ++i) {
      text += BenchDoi(i);
      text += form == kLf ? "\n" : "\r\n";
    }
    if (form == kUtf16Le) {
      std::string wide = "\xff\xfe";
      wide.reserve(2 + text.size() * 2);
      for (const char c : text) {
        wide += c;
        wide += '\0';
      }
      text = std::move(wide);
    }
    path = (Folder() / ("dois-" + std::to_string(form) + ".txt")).string();
    WriteFileBytes(path, text);
  }
  return path;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A 10 ms timer on the window's thread: the longest it came late is the
// longest the thread was held up.
class LatenessMeter {
 public:
  LatenessMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      worstMs_ = std::max(worstMs_, std::chrono::duration<double, std::milli>(now - last_).count() - 10.0);
      last_ = now;
    });
    last_ = Clock::now();
    timer_.start(10);
  }
  double worstMs() const { return worstMs_; }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double worstMs_ = 0;
};

// Runs the window's events until done() holds or a minute has passed;
// done()'s last answer.
bool RunEventsUntil(const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::minutes(1);
  while (!done() && Clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return done();
}

// Watches a list file from a connection of its own, on a thread of its own,
// until it holds `rows` rows; when that was first seen.
class StoredWatch {
 public:
  StoredWatch(std::string file, std::int64_t rows) : thread_([this, file = std::move(file), rows] { Watch(file, rows); }) {}
  ~StoredWatch() {
    stop_ = true;
    thread_.join();
  }
  bool done() const { return done_; }
  Clock::time_point when() const { return when_; }

 private:
  void Watch(const std::string& file, std::int64_t rows) {
    while (!stop_) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM rows", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) >= rows) {
          when_ = Clock::now();
          done_ = true;
          stop_ = true;
        }
        sqlite3_finalize(count);
      }
      sqlite3_close(db);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  Clock::time_point when_;
  std::thread thread_;
};

// Busy processes of the bench's own, each spinning until it goes.
class BusyLoad {
 public:
  explicit BusyLoad(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) {
          const unsigned long next = spin + 1;
          spin = next;
        }
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (const pid_t pid : children_) ::kill(pid, SIGKILL);
    for (const pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::vector<pid_t> children_;
};

double MsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// What both intakes measure around the work that takes the list in.
// Page faults this thread (the window's) took so far.
long ThreadFaults() {
  rusage usage{};
  return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_minflt + usage.ru_majflt : 0;
}

struct Measure {
  std::size_t rssBefore = 0;
  std::size_t heapBefore = 0;
  long faultsBefore = 0;

  void Start() {
    malloc_trim(0);
    rssBefore = StatusBytes("VmRSS");
    heapBefore = HeapInUse();
    ResetPeak();
    faultsBefore = ThreadFaults();
  }
  // After the intake, with the window still holding its rows.
  void Finish(benchmark::State& state) {
    state.counters["gui_faults"] = static_cast<double>(ThreadFaults() - faultsBefore);
    const std::size_t peak = StatusBytes("VmHWM");
    malloc_trim(0);
    const double held = static_cast<double>(StatusBytes("VmRSS")) - static_cast<double>(rssBefore);
    state.counters["peak_over_held"] = (static_cast<double>(peak) - static_cast<double>(rssBefore)) / held;
    state.counters["held_bytes_per_row"] = (static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore)) / kRows;
  }
};

std::unique_ptr<HarvestWindow> ShownWindow(const std::string& listFileFolder) {
  auto window = std::make_unique<HarvestWindow>();
  if (!listFileFolder.empty()) window->OpenListFile(listFileFolder);
  window->show();
  QApplication::processEvents();
  return window;
}

void ShowRows(HarvestWindow& window) {
  window.listView()->doItemsLayout();
  window.listView()->viewport()->repaint();
}

// The window's intake: the list read and cut on the intake's thread, the
// rows appended in batches; args: form, list file (1) or not (0), busy
// processes.
void BM_WindowIntake(benchmark::State& state) {
  App();
  const int form = static_cast<int>(state.range(0));
  const bool stored = state.range(1) == 1;
  const BusyLoad load(static_cast<int>(state.range(2)));
  const std::string& path = ListFile(form);
  static int round = 0;
  double worstMs = 0;  // of every drop, not the last one only
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = stored ? (Folder() / ("list-" + std::to_string(round++))).string() : "";
    auto window = ShownWindow(folder);
    Measure measure;
    measure.Start();
    std::unique_ptr<StoredWatch> watch;
    if (stored) watch = std::make_unique<StoredWatch>(folder + "/" + std::string(kListFileName), kRows);
    LatenessMeter meter;
    state.ResumeTiming();

    const auto start = Clock::now();
    window->OnFileDropped(path);
    if (!RunEventsUntil([&] { return !window->takingIn(); })) state.SkipWithError("intake did not end");
    ShowRows(*window);

    state.PauseTiming();
    state.counters["shown_ms"] = MsSince(start);
    if (GetRowCount(window->list()) != kRows) state.SkipWithError("rows missing");
    if (watch) {
      if (!RunEventsUntil([&] { return watch->done(); })) state.SkipWithError("rows never stored");
      state.counters["stored_ms"] = MsSince(start, watch->when());
      // The list file's thread lets go of the rows it wrote just after the
      // commit the watch saw; what the window keeps is measured after that.
      const auto settled = Clock::now() + std::chrono::seconds(1);
      RunEventsUntil([&] { return Clock::now() > settled; });
    }
    worstMs = std::max(worstMs, meter.worstMs());
    state.counters["late_max_ms"] = worstMs;
    measure.Finish(state);
    watch.reset();
    window.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowIntake)
    ->Args({kCrLf, 0, 0})
    ->Args({kLf, 0, 0})
    ->Args({kUtf16Le, 0, 0})
    ->Args({kCrLf, 1, 0})
    ->Args({kCrLf, 0, 4})
    ->Args({kCrLf, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Baseline: the same list taken in on the window's thread in one go.
void BM_IntakeOnWindowThread(benchmark::State& state) {
  App();
  const std::string& path = ListFile(static_cast<int>(state.range(0)));
  const BusyLoad load(static_cast<int>(state.range(1)));
  double worstMs = 0;  // of every drop, not the last one only
  for (auto _ : state) {
    state.PauseTiming();
    auto window = ShownWindow("");
    Measure measure;
    measure.Start();
    LatenessMeter meter;
    state.ResumeTiming();

    const auto start = Clock::now();
    AppendRows(window->list(), DoiLines(ReadFileBytes(path)));
    ShowRows(*window);

    state.PauseTiming();
    state.counters["shown_ms"] = MsSince(start);
    if (GetRowCount(window->list()) != kRows) state.SkipWithError("rows missing");
    // The timer's overdue tick tells how long the thread was held.
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worstMs = std::max(worstMs, meter.worstMs());
    state.counters["late_max_ms"] = worstMs;
    measure.Finish(state);
    window.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IntakeOnWindowThread)
    ->Args({kCrLf, 0})
    ->Args({kLf, 0})
    ->Args({kUtf16Le, 0})
    ->Args({kCrLf, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
