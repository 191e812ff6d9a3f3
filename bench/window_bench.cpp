// A million rows in the report list: scrolling them with the view attached,
// the model's share of taking them in, and exporting them. (The window's
// intake, off its thread: intake_bench.)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_app.h"
#include "gui/harvest_model.h"
#include "gui/window.h"
#include "engine/export.h"
#include "domain/intake.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 1'000'000;

// The bench's own temp folder, removed when the program ends.
const fs::path& Folder() {
  static const OwnedFolder folder("dh-window-bench");
  return folder.path;
}

// What the heap grew by, less the DOI bytes themselves, per row.
double BytesPerRowBeyondDois(std::size_t before, std::size_t after, std::size_t doiBytes) {
  return (static_cast<double>(after - before) - static_cast<double>(doiBytes)) / kRows;
}

// A file of kRows DOIs of 23 bytes, CR LF between them: about 25 MB.
struct DoiFile {
  std::string path;
  std::size_t doiBytes = 0;
};

const DoiFile& BigFile() {
  static const DoiFile file = [] {
    DoiFile f;
    f.path = (Folder() / "dois.txt").string();
    std::string text;
    text.reserve(kRows * 25);
    for (int i = 0; i < kRows; ++i) {
      if (i > 0) text += "\r\n";
      const std::string doi = BenchDoi(i);
      f.doiBytes += doi.size();
      text += doi;
    }
    WriteFileBytes(f.path, text);
    return f;
  }();
  return file;
}

// A shown window with the list's view, as the program has it.
struct Screen {
  Screen() {
    view = CreateReportView(&list, {150, 200}, &window);
    window.resize(356, 370);
    view->resize(356, 370);
    window.show();
    QApplication::processEvents();
  }
  HarvestTableModel list{"DOI", "下载链接"};
  QWidget window;
  QTableView* view = nullptr;
};

// One scroll step and repaint anywhere in a million rows.
void BM_ScrollMillionRows(benchmark::State& state) {
  App();
  Screen screen;
  AppendRows(screen.list, DoiLines(ReadFileBytes(BigFile().path)));
  screen.view->doItemsLayout();
  QScrollBar* bar = screen.view->verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue((step++ * 7919) % (bar->maximum() + 1));
    screen.view->viewport()->repaint();
  }
}
BENCHMARK(BM_ScrollMillionRows)->Unit(benchmark::kMicrosecond);

// The list read, cut and appended to the model without a view.
void BM_IntakeModelOnly(benchmark::State& state) {
  App();
  const DoiFile& file = BigFile();
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<HarvestTableModel>("DOI", "下载链接");
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    state.ResumeTiming();

    AppendRows(*list, DoiLines(ReadFileBytes(file.path)));

    state.PauseTiming();
    const std::size_t after = HeapInUse();
    state.counters["heap_bytes_per_row_beyond_doi"] = BytesPerRowBeyondDois(before, after, file.doiBytes);
    list.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IntakeModelOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every other row with a link: both files get 500,000 entries.
void BM_Export(benchmark::State& state) {
  App();
  HarvestList list;
  TextList dois;
  dois.reserve(kRows);
  for (int i = 0; i < kRows; ++i) dois.push_back(BenchDoi(i));
  AppendRows(list, std::move(dois));
  for (int row = 0; row < kRows; row += 2) {
    SetCellText(list, row, 1, "https://127.0.0.1/files/" + BenchDoi(row) + ".pdf");
  }
  const fs::path out = Folder() / "export";
  fs::create_directories(out);
  for (auto _ : state) {
    const TextList failures = ExportLinks(list, out.string());
    if (!failures.empty()) state.SkipWithError(failures.front().c_str());
  }
  state.counters["bytes_written"] = static_cast<double>(
      fs::file_size(out / "采集到的.txt") + fs::file_size(out / "没采集到的.txt"));
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(5);

// The process's resident memory (VmRSS) with a shown window holding a
// million rows: fresh (arg 0: the DOIs alone, as a drop leaves them) or
// finished (arg 1: each found, with its link, outcome, mirror, time and page
// URLs, as a run leaves them). Run each case in a process of its own
// (--benchmark_filter) so that nothing else is counted; rss_before_MiB is
// the same process with the window empty.
void BM_WindowResidentMemory(benchmark::State& state) {
  App();
  const bool finished = state.range(0) == 1;
  const auto rss = [] {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kib = 0;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "VmRSS: %lf", &kib) == 1) break;
    }
    if (status != nullptr) std::fclose(status);
    return kib / 1024.0;
  };
  for (auto _ : state) {
    Screen screen;
    malloc_trim(0);
    const double before = rss();
    AppendRows(screen.list, DoiLines(ReadFileBytes(BigFile().path)));
    if (finished) {
      const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
      for (int row = 0; row < kRows; ++row) {
        const Text doi = GetCellText(screen.list, row, 0);
        HarvestRow found(doi);
        found.SetLink("https://127.0.0.1:8080/files/" + doi + ".pdf");
        found.SetOutcome({.kind = OutcomeKind::kFound,
                          .reason = "找到链接",
                          .host = "127.0.0.1:8080",
                          .requestedAt = start + std::chrono::seconds(8) * row,
                          .pageUrl = "http://127.0.0.1:8080/" + doi,
                          .finalUrl = "http://127.0.0.1:8080/" + doi,
                          .status = 200});
        screen.list.ReplaceRow(row, std::move(found));
      }
    }
    screen.view->doItemsLayout();
    screen.view->viewport()->repaint();
    malloc_trim(0);
    state.counters["rss_MiB"] = rss();
    state.counters["rss_before_MiB"] = before;
    state.counters["heap_MiB"] = static_cast<double>(HeapInUse()) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_WindowResidentMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
