// The window's list file: intake of a million DOIs with the view attached
// and the rows stored, restoring a million rows at start, and one row's
// result written through as the run writes it. Each beside a baseline doing
// the same work without the window's list file.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/harvest_window.h"
#include "bench_app.h"
#include "harvest/intake.h"
#include "runtime/files.h"
#include "store/store.h"
#include "store/store_thread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1'000'000;

const fs::path& Folder() {
  static const OwnedFolder folder("dh-list-file-bench");
  return folder.path;
}

std::string Doi(int i) {
  char doi[32];
  std::snprintf(doi, sizeof doi, "10.1000/journal.%07d", i);  // 23 bytes
  return doi;
}

const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = (Folder() / "dois.txt").string();
    std::string text;
    text.reserve(kRows * 25);
    for (int i = 0; i < kRows; ++i) {
      if (i > 0) text += "\r\n";
      text += Doi(i);
    }
    WriteFileBytes(p, text);
    return p;
  }();
  return path;
}

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Keeps the window's events flowing for span and gives the longest time a
// 5 ms timer came late: how long the window was held up meanwhile.
double LongestStallMs(std::chrono::milliseconds span) {
  QTimer timer;
  auto last = Clock::now();
  double worst = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count() - 5.0);
    last = now;
  });
  timer.start(5);
  const auto end = Clock::now() + span;
  while (Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return worst;
}

// Drop to rows on screen, with (arg 1) and without (arg 0) the list file;
// then the window's longest stall while the file is written, and the heap
// it keeps per row.
void BM_IntakeWithListFile(benchmark::State& state) {
  App();
  const bool stored = state.range(0) == 1;
  const std::string& file = BigFile();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    auto window = std::make_unique<HarvestWindow>();
    if (stored) window->OpenListFile((Folder() / ("intake" + std::to_string(round++))).string());
    window->show();
    QApplication::processEvents();
    state.ResumeTiming();

    window->OnFileDropped(file);
    window->listView()->doItemsLayout();
    window->listView()->viewport()->repaint();

    state.PauseTiming();
    state.counters["stall_ms_while_stored"] = LongestStallMs(std::chrono::milliseconds(4000));
    malloc_trim(0);
    state.counters["heap_bytes_per_row"] = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / kRows;
    const auto closing = Clock::now();
    window.reset();
    state.counters["close_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IntakeWithListFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// A list file of a million rows, every other one with a link.
const std::string& BigListFile() {
  static const std::string folder = [] {
    const fs::path f = Folder() / "restore";
    fs::create_directories(f);
    StoreOpening opening = OpenStore((f / std::string(kListFileName)).string());
    std::vector<StoreRow> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({.doi = Doi(i), .result = {.link = i % 2 ? "" : "https://127.0.0.1/f/" + Doi(i) + ".pdf"}});
    }
    std::string error;
    if (!opening.store || !opening.store->ReplaceRows(rows, &error)) std::fprintf(stderr, "cannot fill: %s\n", error.c_str());
    return f.string();
  }();
  return folder;
}

// A window started on the file: the rows restored into its list.
void BM_RestoreAtStart(benchmark::State& state) {
  App();
  const std::string& folder = BigListFile();
  for (auto _ : state) {
    auto window = std::make_unique<HarvestWindow>();
    window->OpenListFile(folder);
    state.PauseTiming();  // the window's end is not the start's
    if (GetRowCount(window->list()) != kRows) state.SkipWithError("rows missing");
    window.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestoreAtStart)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: the same rows read with plain sqlite3 calls into a list.
void BM_RestoreBaselineSqlite(benchmark::State& state) {
  const std::string file = BigListFile() + "/" + std::string(kListFileName);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT doi, link FROM rows ORDER BY pos", -1, &query, nullptr);
    HarvestList list;
    list.rows.reserve(kRows);
    while (sqlite3_step(query) == SQLITE_ROW) {
      const auto* doi = static_cast<const char*>(sqlite3_column_blob(query, 0));
      const std::size_t doiSize = static_cast<std::size_t>(sqlite3_column_bytes(query, 0));
      const auto* link = static_cast<const char*>(sqlite3_column_blob(query, 1));
      const std::size_t linkSize = static_cast<std::size_t>(sqlite3_column_bytes(query, 1));
      list.rows.push_back({Text(doi ? doi : "", doiSize), Text(link ? link : "", linkSize)});
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    if (GetRowCount(list) != kRows) state.SkipWithError("rows missing");
  }
}
BENCHMARK(BM_RestoreBaselineSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

// One row's result as the run writes it: handed to the list file's thread
// and waited for (synchronous=FULL) before the pause (arg 1); beside the
// same write done on the calling thread (arg 0). p50 and p99 in ms.
void BM_ResultWrittenThrough(benchmark::State& state) {
  const bool throughThread = state.range(0) == 1;
  const fs::path file = Folder() / ("results" + std::to_string(state.range(0)) + ".sqlite3");
  fs::remove(file);
  StoreOpening opening = OpenStore(file.string());
  std::vector<std::string> dois;
  for (int i = 0; i < 1000; ++i) dois.push_back(Doi(i));
  std::string error;
  opening.store->AppendRows(dois, &error);
  Store* direct = opening.store.get();
  std::unique_ptr<StoreThread> thread;
  if (throughThread) thread = std::make_unique<StoreThread>(std::move(opening.store), nullptr);
  std::vector<double> ms;
  int row = 0;
  for (auto _ : state) {
    const StoredResult result{.link = "https://127.0.0.1/f/" + dois[static_cast<std::size_t>(row)] + ".pdf",
                              .timeMs = 1};
    const auto start = Clock::now();
    const bool ok = thread ? thread->Write([&](Store& s, std::string* e) { return s.SetRowResult(row, result, e); })
                           : direct->SetRowResult(row, result, &error);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!ok) state.SkipWithError("write failed");
    row = (row + 1) % 1000;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}
BENCHMARK(BM_ResultWrittenThrough)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
