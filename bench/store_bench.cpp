// The list's file beside plain sqlite3 loops doing the same work on the same
// schema: one intake of a million rows, restoring them, and one row's result
// written through with synchronous=FULL (p50/p99 of single writes).
//
// Files go to the system's temp folder (TMPDIR), so the write-through figures
// are those of that disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "listfile/row_store.h"
#include "store/store.h"

namespace {

// Each bench and the shared store hold this many rows, and each timed iteration reports them as
// its items processed.
constexpr int kRows = 1'000'000;

// The index is padded to seven digits, so every index below kRows gives a DOI of the same length;
// 42 gives "10.1000/j.journal.2024.0000042", 30 characters, well inside the 48-byte buffer.
std::string Doi(int i) {
  char doi[48];
  std::snprintf(doi, sizeof doi, "10.1000/j.journal.2024.%07d", i);
  return doi;
}

// Here the index is not padded, so index 42 ends in ".42.pdf" while its DOI ends in "0000042", and
// links vary in length.
std::string Link(int i) { return "https://files.example/10.1000/j.journal.2024." + std::to_string(i) + ".pdf"; }

// Built once on first call and shared by every bench, so timed loops index ready strings instead
// of formatting them.
const std::vector<std::string>& Dois() {
  static const std::vector<std::string> dois = [] {
    std::vector<std::string> d;
    d.reserve(kRows);
    for (int i = 0; i < kRows; ++i) d.push_back(Doi(i));
    return d;
  }();
  return dois;
}

// A folder of the bench's own, removed at exit.
const std::filesystem::path& Folder() {
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder; a failure throws, since
  // no bench can run without it. The destructor runs at static destruction and ignores errors, so
  // exit never throws.
  static const struct Owned {
    std::filesystem::path path;
    Owned() {
      std::string pattern = (std::filesystem::temp_directory_path() / "dh-store-bench-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      path = pattern;
    }
    ~Owned() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  return folder.path;
}

// The WAL and shared-memory files are removed along with the database, so the next open starts
// from an empty store rather than replaying an old log.
void RemoveStore(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// A failed opening becomes an exception carrying the store's own error text.
std::unique_ptr<Store> OpenOrThrow(const std::string& path) {
  StoreOpening opening = OpenStore(path);
  if (!opening.store) throw std::runtime_error(opening.error);
  return std::move(opening.store);
}

// A store of kRows rows, every other one with its link, made once.
const std::string& FullStore() {
  // Made on first use and then shared by the load, read and write benches; the write benches below
  // rewrite rows in this same file. Even indices get a link, outcome 1, reason, host and time; odd
  // ones keep the default result. ReplaceRows writes them in one call, and a failure throws.
  static const std::string path = [] {
    const std::string p = (Folder() / "full.sqlite3").string();
    std::unique_ptr<Store> store = OpenOrThrow(p);
    std::vector<StoreRow> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
      rows[i].doi = Dois()[i];
      if (i % 2 == 0) rows[i].result = {.link = Link(i), .outcome = 1, .reason = "找到链接", .host = "127.0.0.1:8080",
                                         .timeMs = 1700000000000 + i};
    }
    std::string error;
    if (!store->ReplaceRows(rows, &error)) throw std::runtime_error(error);
    return p;
  }();
  return path;
}

// These deleters let SqlitePtr and StatementPtr close and finalize on every exit, including when
// Check throws.
struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct SqliteFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// SQLITE_DONE and SQLITE_ROW count as success too, so step results can be passed straight in;
// anything else throws with the connection's latest message.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// sqlite3_open_v2 can hand back a connection even when it fails, so it is owned before Check
// throws and is still closed. WAL with synchronous=FULL makes each commit wait for the disk.
SqlitePtr OpenRaw(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  SqlitePtr owned(db);
  Check(rc, db);
  Check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr), db);
  return owned;
}

StatementPtr Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  return StatementPtr(statement);
}

// Each iteration starts from a removed file and a fresh open, both untimed; only the one
// AppendRows of the million DOIs is timed.
void BM_StoreAppendRows(benchmark::State& state) {
  const std::string path = (Folder() / "append.sqlite3").string();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStore(path);
    std::unique_ptr<Store> store = OpenOrThrow(path);
    state.ResumeTiming();
    std::string error;
    if (!store->AppendRows(Dois(), &error)) state.SkipWithError(error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreAppendRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The table is made by hand with the columns the store's rows use, before the clock resumes.
void BM_Baseline_SqliteInsertLoop(benchmark::State& state) {
  const std::string path = (Folder() / "append-raw.sqlite3").string();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStore(path);
    SqlitePtr db = OpenRaw(path);
    Check(sqlite3_exec(db.get(),
                       "CREATE TABLE rows (pos INTEGER PRIMARY KEY, doi BLOB NOT NULL, link BLOB NOT NULL,"
                       " outcome INTEGER NOT NULL, reason BLOB NOT NULL, host BLOB NOT NULL, time_ms INTEGER NOT NULL)",
                       nullptr, nullptr, nullptr),
          db.get());
    state.ResumeTiming();
    // One transaction around all inserts gives a single commit; without it each insert would
    // commit, and wait for the disk, on its own.
    Check(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), db.get());
    // The columns not bound below get empty blobs and zeros, as for rows with no result.
    StatementPtr insert = Prepare(db.get(), "INSERT INTO rows VALUES (?, ?, x'', 0, x'', x'', 0)");
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(insert.get(), 1, i);
      // SQLITE_STATIC holds because the strings of Dois() outlive the step.
      sqlite3_bind_blob(insert.get(), 2, Dois()[i].data(), static_cast<int>(Dois()[i].size()), SQLITE_STATIC);
      Check(sqlite3_step(insert.get()), db.get());
      // Reset lets the same statement run again; the next loop overwrites both bindings.
      sqlite3_reset(insert.get());
    }
    Check(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), db.get());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Baseline_SqliteInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rows built as the window restores them (RowFromStored, into room made
// for them). Arg 1: the store is opened each time too, as at the window's
// start.
void BM_StoreLoadRows(benchmark::State& state) {
  // With arg 1 the open, with its checks, falls inside the timed part.
  const bool reopen = state.range(0) != 0;
  std::unique_ptr<Store> store = OpenOrThrow(FullStore());
  for (auto _ : state) {
    if (reopen) store = OpenOrThrow(FullStore());
    std::string error;
    // Room is sized from RowCount, so the push_backs never grow the vector.
    std::vector<HarvestRow> rows = RoomForRows(static_cast<std::size_t>(store->RowCount()));
    const bool read = store->ReadRows([&rows](const StoreRowView& row) { rows.push_back(RowFromStored(row)); }, &error);
    // On a short read with no failure, error is empty and the skip message is blank.
    if (!read || rows.size() != kRows) state.SkipWithError(error.c_str());
    // The restored rows live on in the window: freeing them is not part of
    // restoring.
    state.PauseTiming();
    // Assigning an empty vector frees the million rows while the clock is paused.
    rows = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreLoadRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The read alone, each row handed over as views: beside the plain step loop.
void BM_StoreReadRows(benchmark::State& state) {
  // Only the byte sizes of the views are summed, so the figure is the read and the hand-over
  // alone, with nothing copied.
  std::unique_ptr<Store> store = OpenOrThrow(FullStore());
  for (auto _ : state) {
    std::size_t bytes = 0;
    std::string error;
    const bool read = store->ReadRows(
        [&](const StoreRowView& row) { bytes += row.doi.size() + row.link.size() + row.reason.size() + row.host.size(); },
        &error);
    if (!read) state.SkipWithError(error.c_str());
    // Keeping the sum stops the compiler from dropping the callback's work.
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreReadRows)->Unit(benchmark::kMillisecond)->Iterations(5);

// The blob is copied into an owned string, as a StoreRow needs.
std::string Column(sqlite3_stmt* statement, int column) {
  return std::string(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Copies each column into a StoreRow by hand, with no RowFromStored, for comparison with
// BM_StoreLoadRows.
void BM_Baseline_SqliteStepLoop(benchmark::State& state) {
  SqlitePtr db = OpenRaw(FullStore());
  for (auto _ : state) {
    std::vector<StoreRow> rows;
    rows.reserve(kRows);
    // Prepared inside the loop so each pass steps from the first row; the prepare is part of the
    // timing.
    StatementPtr select = Prepare(db.get(), "SELECT doi, link, outcome, reason, host, time_ms FROM rows ORDER BY pos");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      StoreRow row;
      row.doi = Column(select.get(), 0);
      row.result.link = Column(select.get(), 1);
      row.result.outcome = sqlite3_column_int(select.get(), 2);
      row.result.reason = Column(select.get(), 3);
      row.result.host = Column(select.get(), 4);
      row.result.timeMs = sqlite3_column_int64(select.get(), 5);
      rows.push_back(std::move(row));
    }
    if (rows.size() != kRows) state.SkipWithError("short read");
    state.PauseTiming();
    rows = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Baseline_SqliteStepLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

// The read alone, no row built: what building the rows costs beside it.
void BM_Baseline_SqliteStepOnly(benchmark::State& state) {
  SqlitePtr db = OpenRaw(FullStore());
  for (auto _ : state) {
    StatementPtr select = Prepare(db.get(), "SELECT doi, link, outcome, reason, host, time_ms FROM rows ORDER BY pos");
    std::size_t bytes = 0;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      // Only the four blob columns are touched, since reading them is what loads their bytes; the
      // integer columns are skipped.
      for (int column : {0, 1, 3, 4}) {
        benchmark::DoNotOptimize(sqlite3_column_blob(select.get(), column));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(select.get(), column));
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Baseline_SqliteStepOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each iteration is one write timed on its own; the percentiles go into the
// counters, in milliseconds.
template <typename Write>
void TimeSingleWrites(benchmark::State& state, Write&& write) {
  std::vector<double> ms;
  // The fixed seed 7 makes every bench using this write the same sequence of row indices, so the
  // store and baseline figures cover the same rows.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> row(0, kRows - 1);
  for (auto _ : state) {
    const int index = row(random);
    const auto start = std::chrono::steady_clock::now();
    write(index);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 300 iterations the sorted list gives p50 = ms[150] and p99 = ms[297]; max_ms is the
  // slowest single write.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["max_ms"] = ms.back();
}

// One row's results as a job writes them: the whole row at its place.
void BM_StorePutRow(benchmark::State& state) {
  // Writes into the shared full store, so each write replaces an existing row among a million.
  std::unique_ptr<Store> store = OpenOrThrow(FullStore());
  TimeSingleWrites(state, [&](int index) {
    std::string error;
    const StoreRow row{.doi = Dois()[static_cast<std::size_t>(index)],
                       .result = {.link = Link(index), .outcome = 1, .reason = "找到链接", .host = "127.0.0.1:8080",
                                  .timeMs = 1700000000000}};
    // A one-element vector of PlacedRow puts the whole row at its position; a failure skips the
    // bench with the store's message.
    if (!store->PutRows(std::vector<PlacedRow>{{.pos = index, .row = row}}, &error)) state.SkipWithError(error.c_str());
  });
}
BENCHMARK(BM_StorePutRow)->Unit(benchmark::kMillisecond)->Iterations(300);

// Each write is its own BEGIN and COMMIT, so every sample includes one synchronous=FULL commit, as
// each PutRows call does.
void BM_Baseline_SqliteUpdateCommit(benchmark::State& state) {
  SqlitePtr db = OpenRaw(FullStore());
  // INSERT OR REPLACE on the pos primary key replaces the whole row at that position.
  StatementPtr put = Prepare(db.get(),
                             "INSERT OR REPLACE INTO rows (pos, doi, link, outcome, reason, host, time_ms)"
                             " VALUES (?, ?, ?, 1, ?, ?, 1700000000000)");
  TimeSingleWrites(state, [&](int index) {
    // These locals live until the step has run, which SQLITE_STATIC requires.
    const std::string link = Link(index);
    const std::string& doi = Dois()[static_cast<std::size_t>(index)];
    const std::string reason = "找到链接";
    const std::string host = "127.0.0.1:8080";
    Check(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), db.get());
    sqlite3_bind_int64(put.get(), 1, index);
    sqlite3_bind_blob(put.get(), 2, doi.data(), static_cast<int>(doi.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put.get(), 3, link.data(), static_cast<int>(link.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put.get(), 4, reason.data(), static_cast<int>(reason.size()), SQLITE_STATIC);
    sqlite3_bind_blob(put.get(), 5, host.data(), static_cast<int>(host.size()), SQLITE_STATIC);
    Check(sqlite3_step(put.get()), db.get());
    sqlite3_reset(put.get());
    Check(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), db.get());
  });
}
BENCHMARK(BM_Baseline_SqliteUpdateCommit)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
