// The window's list file: restoring a million rows at start (the window
// shown first, the rows read on the restore's thread), and one row's result
// written through as the run writes it. Each beside a baseline doing
// the same work without the window's list file. (Intake with the rows
// stored: intake_bench.)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/window/harvest_window.h"
#include "bench_app.h"
#include "listfile/row_store.h"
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

// A list file of a million rows, every other one with a link.
const std::string& BigListFile() {
  static const std::string folder = [] {
    const fs::path f = Folder() / "restore";
    fs::create_directories(f);
    StoreOpening opening = OpenStore((f / std::string(kListFileName)).string());
    std::vector<StoreRow> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({.doi = BenchDoi(i), .result = {.link = i % 2 ? "" : "https://127.0.0.1/f/" + BenchDoi(i) + ".pdf"}});
    }
    std::string error;
    if (!opening.store || !opening.store->ReplaceRows(rows, &error)) std::fprintf(stderr, "cannot fill: %s\n", error.c_str());
    return f.string();
  }();
  return folder;
}

// A window started on the file as the program starts it: the list file
// opened, the window shown, its rows restored while its loop runs. The time
// is the whole restore; shown_ms is how long until the window was shown and
// had painted once (before the rows are in).
void BM_RestoreAtStart(benchmark::State& state) {
  App();
  const std::string& folder = BigListFile();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto window = std::make_unique<HarvestWindow>();
    window->OpenListFile(folder);
    window->show();
    window->repaint();
    const auto shown = Clock::now();
    while (window->restoring()) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    state.PauseTiming();  // the window's end is not the start's
    state.counters["shown_ms"] = std::chrono::duration<double, std::milli>(shown - start).count();
    if (GetRowCount(window->list()) != kRows) state.SkipWithError("rows missing");
    window.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestoreAtStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The restore's first step alone: the list file opened as the window opens
// it (the lock, the check of the whole file, the schema), and closed.
void BM_OpenListFileOnly(benchmark::State& state) {
  const std::string file = BigListFile() + "/" + std::string(kListFileName);
  for (auto _ : state) {
    StoreOpening opening = OpenStore(file);
    if (!opening.store) state.SkipWithError(opening.error.c_str());
  }
}
BENCHMARK(BM_OpenListFileOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A blob column's bytes as a view.
std::string_view Column(sqlite3_stmt* query, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query, column));
  return {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(query, column))};
}

// Baseline: the same columns read with plain sqlite3 calls on this thread,
// each row made by the one mapping, into a list reserved for them.
void BM_RestoreBaselineSqlite(benchmark::State& state) {
  const std::string file = BigListFile() + "/" + std::string(kListFileName);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT doi, link, outcome, reason, host, time_ms, page_url, final_url, http_status, file_url,"
                       " file_name, file_outcome, file_reason FROM rows ORDER BY pos",
                       -1, &query, nullptr);
    auto list = std::make_unique<HarvestList>();
    list->rows.reserve(kRows);
    while (sqlite3_step(query) == SQLITE_ROW) {
      list->rows.push_back(RowFromStored({.doi = Column(query, 0),
                                         .link = Column(query, 1),
                                         .outcome = sqlite3_column_int(query, 2),
                                         .reason = Column(query, 3),
                                         .host = Column(query, 4),
                                         .timeMs = sqlite3_column_int64(query, 5),
                                         .pageUrl = Column(query, 6),
                                         .finalUrl = Column(query, 7),
                                         .httpStatus = sqlite3_column_int(query, 8),
                                         .fileUrl = Column(query, 9),
                                         .fileName = Column(query, 10),
                                         .fileOutcome = sqlite3_column_int(query, 11),
                                         .fileReason = Column(query, 12)}));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.PauseTiming();  // as the window's end, the list's is not timed
    if (GetRowCount(*list) != kRows) state.SkipWithError("rows missing");
    list.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestoreBaselineSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One row's result as the run writes it: handed to the list file's thread
// and waited for (synchronous=FULL) before the pause (arg 1); beside the
// same write done on the calling thread (arg 0). p50 and p99 in ms.
void BM_ResultWrittenThrough(benchmark::State& state) {
  const bool throughThread = state.range(0) == 1;
  const fs::path file = Folder() / ("results" + std::to_string(state.range(0)) + ".sqlite3");
  fs::remove(file);
  StoreOpening opening = OpenStore(file.string());
  std::vector<std::string> dois;
  for (int i = 0; i < 1000; ++i) dois.push_back(BenchDoi(i));
  std::string error;
  opening.store->AppendRows(dois, &error);
  Store* direct = opening.store.get();
  std::unique_ptr<StoreThread> thread;
  if (throughThread) thread = std::make_unique<StoreThread>(std::move(opening.store), nullptr);
  std::vector<double> ms;
  int row = 0;
  for (auto _ : state) {
    const StoreRow result{.doi = dois[static_cast<std::size_t>(row)],
                          .result = {.link = "https://127.0.0.1/f/" + dois[static_cast<std::size_t>(row)] + ".pdf",
                                     .timeMs = 1}};
    const auto start = Clock::now();
    const PlacedRow placed{.pos = row, .row = result};
    const auto put = [&placed](Store& s, std::string* e) { return s.PutRows({&placed, 1}, e); };
    const bool ok = thread ? thread->Write(put) : put(*direct, &error);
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
