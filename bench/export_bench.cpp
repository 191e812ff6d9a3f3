// The export of a finished run of 1,000,000 rows (every other one with a
// link; each with its outcome, mirror, page and time) into 采集到的.txt,
// 没采集到的.txt and 采集结果.csv, beside a plain loop writing the same bytes:
// stdio, each field as it stands, the time by localtime_r and strftime, the
// file address by FileUrlOf (the one rule for it), each file into a temp
// file that is synced and renamed, and the folder synced, as the export
// does. The baseline's files are checked to be the export's, byte for byte, before the timing.
// Wall time, the disk's share included. The window's export of the same rows
// (on its own thread, the window's loop running meanwhile) is timed from the
// menu item to the result shown, with the longest the window's thread was
// held up meanwhile (late_max_ms). Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/window/harvest_window.h"
#include "app/batch/settings.h"
#include "bench_app.h"

#include "engine/collect.h"
#include "engine/download.h"
#include "engine/export.h"
#include "domain/report.h"
#include "domain/row_urls.h"
#include "runtime/files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 1'000'000;

// The i-th DOI, 23 bytes: "10.1000/journal.0000042".
std::string Doi(int i) {
  std::string n = std::to_string(i);
  return "10.1000/journal." + std::string(n.size() < 7 ? 7 - n.size() : 0, '0') + n;
}

const HarvestList& FinishedRun() {
  static const HarvestList list = [] {
    HarvestList l;
    l.rows.reserve(kRows);
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    for (int i = 0; i < kRows; ++i) {
      HarvestRow row(Doi(i));
      const bool found = i % 2 == 0;
      if (found) row.SetLink("https://files.example/" + row.doi() + ".pdf");
      row.SetOutcome({.kind = found ? OutcomeKind::kFound : OutcomeKind::kNoButton,
                     .reason = found ? "找到链接" : "页面无下载按钮",
                     .host = "127.0.0.1:8080",
                     .requestedAt = start + std::chrono::seconds(8) * i,
                     .pageUrl = "http://127.0.0.1:8080/" + row.doi()});
      l.rows.push_back(std::move(row));
    }
    return l;
  }();
  return list;
}

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "dh-export-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The plain loop's file: a temp file beside path, renamed over it once
// synced.
class PlainFile {
 public:
  explicit PlainFile(const fs::path& path) : path_(path), temp_(path.string() + ".tmp") {
    file_ = std::fopen(temp_.c_str(), "wb");
  }
  ~PlainFile() {
    if (file_) std::fclose(file_);
  }
  FILE* get() const { return file_; }
  // Synced, renamed, and the folder synced: as durable as the export's.
  bool Commit() {
    const bool ok = file_ && std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = file_ && std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed || std::rename(temp_.c_str(), path_.c_str()) != 0) return false;
    const int folder = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) ::close(folder);
    return synced;
  }

 private:
  fs::path path_;
  std::string temp_;
  FILE* file_ = nullptr;
};

void Put(FILE* f, std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }

bool PlainExport(const HarvestList& list, const fs::path& folder) {
  PlainFile collected(folder / std::string(kCollectedFileName));
  PlainFile uncollected(folder / std::string(kUncollectedFileName));
  PlainFile report(folder / std::string(kReportFileName));
  if (!collected.get() || !uncollected.get() || !report.get()) return false;
  Put(report.get(), kReportHeader);
  for (const HarvestRow& row : list.rows) {
    const bool hasLink = HasLink(row);
    FILE* txt = hasLink ? collected.get() : uncollected.get();
    Put(txt, "\r\n");
    Put(txt, hasLink ? row.link() : row.doi());

    FILE* csv = report.get();
    Put(csv, row.doi());
    Put(csv, ",");
    Put(csv, hasLink ? std::string_view(row.link()) : std::string_view());
    Put(csv, ",");
    Put(csv, OutcomeLabel(row.kind()));
    Put(csv, ",");
    Put(csv, row.outcome().reason);
    Put(csv, ",");
    Put(csv, row.outcome().host);
    Put(csv, ",");
    const time_t seconds = std::chrono::system_clock::to_time_t(row.outcome().requestedAt);
    tm local{};
    char time[40];
    const std::size_t n = localtime_r(&seconds, &local) ? strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S%z", &local) : 0;
    if (n >= 5) {
      // +0800 as +08:00.
      std::fwrite(time, 1, n - 2, csv);
      Put(csv, ":");
      std::fwrite(time + n - 2, 1, 2, csv);
    }
    Put(csv, ",");
    Put(csv, FileUrlOf(row));
    Put(csv, ",,\r\n");
  }
  return collected.Commit() && uncollected.Commit() && report.Commit();
}

bool SameFiles(const fs::path& a, const fs::path& b) {
  for (std::string_view name : {kCollectedFileName, kUncollectedFileName, kReportFileName}) {
    if (ReadFileBytes((a / std::string(name)).string()) != ReadFileBytes((b / std::string(name)).string())) {
      return false;
    }
  }
  return true;
}

void BM_ExportMillionRows(benchmark::State& state) {
  const HarvestList& list = FinishedRun();
  Folder folder;
  for (auto _ : state) {
    const TextList failures = ExportLinks(list, folder.path.string());
    if (!failures.empty()) state.SkipWithError(failures.front().c_str());
  }
  state.counters["report_MB"] = static_cast<double>(fs::file_size(folder.path / std::string(kReportFileName))) / 1e6;
}
BENCHMARK(BM_ExportMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlainLoopWritingTheSameBytes(benchmark::State& state) {
  const HarvestList& list = FinishedRun();
  Folder folder;
  {
    // The same bytes as the export's, or the comparison means nothing.
    Folder exported;
    if (!ExportLinks(list, exported.path.string()).empty() || !PlainExport(list, folder.path) ||
        !SameFiles(exported.path, folder.path)) {
      state.SkipWithError("the plain loop's files are not the export's");
      return;
    }
  }
  for (auto _ : state) {
    if (!PlainExport(list, folder.path)) state.SkipWithError("the plain loop could not write its files");
  }
}
BENCHMARK(BM_PlainLoopWritingTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The window with the finished rows, exporting them from its menu item into
// a folder of its own (the settings in a folder of the bench's own).
void BM_WindowExportMillionRows(benchmark::State& state) {
  Folder config;
  ::setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
  App();
  Folder folder;
  auto window = std::make_unique<HarvestWindow>();
  window->SetProgramFolder(folder.path.string());
  HarvestList rows = FinishedRun();
  window->list().ReplaceList(std::move(rows));
  window->show();
  QApplication::processEvents();
  QAction* exportItem = window->menu()->actions()[1];
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    // A 10 ms timer on the window's thread: how late it came is how long
    // the thread was held.
    double lateMs = 0;
    auto last = Clock::now();
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&meter, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      lateMs = std::max(lateMs, std::chrono::duration<double, std::milli>(now - last).count() - 10.0);
      last = now;
    });
    meter.start(10);
    exportItem->trigger();
    while (window->exporting()) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    state.counters["late_max_ms"] = lateMs;
  }
  if (!fs::exists(folder.path / std::string(kReportFileName))) state.SkipWithError("no report");
  window.reset();
  ::unsetenv("XDG_CONFIG_HOME");
}
BENCHMARK(BM_WindowExportMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
