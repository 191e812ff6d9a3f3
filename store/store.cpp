#include "store/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <time.h>

#include <system_error>
#include <filesystem>
#include <utility>

#include "runtime/fetching_status.h"

namespace {

// Schema version n -> n + 1 is kMigrations[n]. A new version adds a step here
// and raises kStoreSchemaVersion; files of every older version are brought up
// step by step inside one transaction.
void CreateFirstSchema(SQLite::Database& db) {
  // pos is the row's 0-based place in the list and the table's rowid, so a
  // row is found by its place in O(log n) and a scan in rowid order is the
  // list in order.
  db.exec(
      "CREATE TABLE rows ("
      "  pos INTEGER PRIMARY KEY,"
      "  doi BLOB NOT NULL,"
      "  link BLOB NOT NULL,"
      "  outcome INTEGER NOT NULL,"
      "  reason BLOB NOT NULL,"
      "  host BLOB NOT NULL,"
      "  time_ms INTEGER NOT NULL);"
      "CREATE TABLE last_results ("
      "  doi BLOB PRIMARY KEY,"
      "  link BLOB NOT NULL,"
      "  time_ms INTEGER NOT NULL,"
      "  mirror BLOB NOT NULL) WITHOUT ROWID;");
}

// Each row's page URL (what its link is relative to) and its file.
void AddPageUrlsAndFiles(SQLite::Database& db) {
  db.exec(
      "ALTER TABLE rows ADD COLUMN page_url BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE rows ADD COLUMN file_outcome INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE rows ADD COLUMN file_reason BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE rows ADD COLUMN file_name BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE last_results ADD COLUMN page_url BLOB NOT NULL DEFAULT x'';");
}

using Migration = void (*)(SQLite::Database&);
constexpr Migration kMigrations[] = {CreateFirstSchema, AddPageUrlsAndFiles};
static_assert(std::size(kMigrations) == kStoreSchemaVersion);

void SetError(std::string* error, std::string_view reason) {
  if (error) error->assign(reason);
}

// SQLite's message, and the system's reason behind it when there is one
// ("disk I/O error (File too large)").
std::string Reason(const std::exception& e, const SQLite::Database* db) {
  std::string reason = e.what();
  const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&e);
  if (db == nullptr || sqliteError == nullptr) return reason;
  // The system's error is only about this failure when the failure was one
  // of input or output; otherwise it may be left from an earlier one.
  const int code = sqliteError->getErrorCode();
  const int systemError = sqlite3_system_errno(db->getHandle());
  if ((code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN) && systemError != 0) {
    reason += " (" + std::error_code(systemError, std::generic_category()).message() + ")";
  }
  return reason;
}

// A blob bound as a blob even when empty: a null pointer would bind NULL.
void BindBytes(SQLite::Statement& statement, int index, std::string_view bytes) {
  static const char kNothing = 0;
  statement.bindNoCopy(index, bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()));
}

// Column::getString reads a column as a blob: its length, NULs included.
std::string ColumnBytes(const SQLite::Statement& statement, int column) {
  return statement.getColumn(column).getString();
}

// The blob first, then its length: the order SQLite asks for.
std::string_view ColumnView(const SQLite::Statement& statement, int column) {
  const SQLite::Column value = statement.getColumn(column);
  const void* data = value.getBlob();
  return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(value.getBytes()));
}

enum class Found { kMissing, kUsable, kUnusable, kUnreadable };

// Looks at an existing file without writing to it: opened read-only, SQLite
// neither checkpoints nor rewrites anything, so a file moved aside afterwards
// holds exactly what it held.
Found InspectFile(const std::string& path, std::string* reason) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (!ec) return Found::kMissing;
    *reason = ec.message();
    return Found::kUnreadable;
  }
  try {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    const int version = db.execAndGet("PRAGMA user_version").getInt();
    const int ours = db.execAndGet(
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                           " AND name IN ('rows', 'last_results')")
                         .getInt();
    const int tables = db.execAndGet("SELECT count(*) FROM sqlite_master").getInt();
    if (version > kStoreSchemaVersion) {
      *reason = "schema version " + std::to_string(version) + " is newer than this program's " +
                std::to_string(kStoreSchemaVersion);
      return Found::kUnusable;
    }
    if (version == 0 && tables != 0) {
      *reason = "not a store of this program";
      return Found::kUnusable;
    }
    if (version > 0 && ours != 2) {
      *reason = "tables missing";
      return Found::kUnusable;
    }
    return Found::kUsable;
  } catch (const SQLite::Exception& e) {
    *reason = e.what();
    const int code = e.getErrorCode();
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? Found::kUnusable : Found::kUnreadable;
  }
}

// path + "." + local date and time, with "-2", "-3" ... when taken.
std::string AsideName(const std::string& path) {
  const time_t now = ::time(nullptr);
  struct tm local {};
  char stamp[32] = "";
  if (::localtime_r(&now, &local) != nullptr) ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + "." + stamp;
  const auto taken = [](const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec) || std::filesystem::exists(name + "-wal", ec);
  };
  std::string name = base;
  for (int n = 2; taken(name); ++n) {
    name = base + "-" + std::to_string(n);
  }
  return name;
}

// Renames the file and its WAL companions, so the moved file still opens as
// what it was.
bool MoveAside(const std::string& path, std::string* movedTo, std::string* error) {
  std::error_code ec;
  const std::string aside = AsideName(path);
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    *error = "cannot move " + path + " aside: " + ec.message();
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    if (std::filesystem::exists(path + suffix, ec)) {
      std::filesystem::rename(path + suffix, aside + suffix, ec);
      if (ec) {
        *error = "cannot move " + path + suffix + " aside: " + ec.message();
        return false;
      }
    }
  }
  *movedTo = aside;
  return true;
}

// Brings the schema to kStoreSchemaVersion in one transaction.
void Migrate(SQLite::Database& db) {
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  const int version = db.execAndGet("PRAGMA user_version").getInt();
  if (version > kStoreSchemaVersion) {
    throw std::runtime_error("schema version " + std::to_string(version) + " is newer than this program's");
  }
  for (int v = version; v < kStoreSchemaVersion; ++v) kMigrations[v](db);
  db.exec("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion));
  transaction.commit();
}

constexpr const char* kInsertRow =
    "INSERT INTO rows (pos, doi, link, outcome, reason, host, time_ms, page_url, file_outcome, file_reason, file_name)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

StoreOpening OpenStore(const std::string& path) {
  StoreOpening opening;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    opening.error = "cannot make the folder " + folder.string() + ": " + ec.message();
    return opening;
  }

  std::string reason;
  switch (InspectFile(path, &reason)) {
    case Found::kUnreadable:
      opening.error = "cannot read " + path + ": " + reason;
      return opening;
    case Found::kUnusable:
      if (!MoveAside(path, &opening.movedAsideTo, &opening.error)) return opening;
      opening.movedReason = reason;
      break;
    case Found::kMissing:
    case Found::kUsable:
      break;
  }

  std::unique_ptr<SQLite::Database> db;
  try {
    // No mutex: a store is used by one thread at a time, and SQLite's lock
    // around every column read cost a tenth of restoring a long list.
    db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                            5000);
    // journal_mode answers with the mode it ended up in; anything but WAL
    // means the commits would not be what this store promises.
    const std::string mode = db->execAndGet("PRAGMA journal_mode = WAL").getString();
    if (mode != "wal") throw std::runtime_error("the journal cannot be switched to WAL (" + mode + ")");
    db->exec("PRAGMA synchronous = FULL");
    Migrate(*db);
    const std::int64_t rowCount = db->execAndGet("SELECT coalesce(max(pos) + 1, 0) FROM rows").getInt64();
    opening.store.reset(new Store(path, std::move(db), rowCount));
  } catch (const std::exception& e) {
    opening.error = "cannot open " + path + ": " + Reason(e, db.get());
  }
  return opening;
}

Store::Store(std::string path, std::unique_ptr<SQLite::Database> db, std::int64_t rowCount)
    : path_(std::move(path)), db_(std::move(db)), rowCount_(rowCount) {}

Store::~Store() = default;

template <typename Write>
bool Store::Transact(Write&& write, std::string* error) {
  try {
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    write();
    transaction.commit();
  } catch (const std::exception& e) {
    lastWriteError_ = Reason(e, db_.get());
    SetError(error, lastWriteError_);
    return false;
  }
  lastWriteError_.clear();
  if (error) error->clear();
  return true;
}

bool Store::ReadRows(const std::function<void(const StoreRowView&)>& take, std::string* error) const {
  try {
    SQLite::Statement select(*db_,
                             "SELECT doi, link, outcome, reason, host, time_ms, page_url, file_outcome, file_reason,"
                             " file_name FROM rows ORDER BY pos");
    while (select.executeStep()) {
      take(StoreRowView{.doi = ColumnView(select, 0),
                        .link = ColumnView(select, 1),
                        .outcome = select.getColumn(2).getInt(),
                        .reason = ColumnView(select, 3),
                        .host = ColumnView(select, 4),
                        .timeMs = select.getColumn(5).getInt64(),
                        .pageUrl = ColumnView(select, 6),
                        .fileOutcome = select.getColumn(7).getInt(),
                        .fileReason = ColumnView(select, 8),
                        .fileName = ColumnView(select, 9)});
    }
  } catch (const std::exception& e) {
    SetError(error, Reason(e, db_.get()));
    return false;
  }
  if (error) error->clear();
  return true;
}

std::optional<std::vector<StoreRow>> Store::LoadRows(std::string* error) const {
  std::vector<StoreRow> rows;
  try {
    rows.reserve(static_cast<std::size_t>(rowCount_));
  } catch (const std::exception& e) {
    SetError(error, e.what());
    return std::nullopt;
  }
  const auto keep = [&rows](const StoreRowView& row) {
    rows.push_back({.doi = std::string(row.doi),
                    .result = {.link = std::string(row.link),
                               .outcome = row.outcome,
                               .reason = std::string(row.reason),
                               .host = std::string(row.host),
                               .timeMs = row.timeMs,
                               .pageUrl = std::string(row.pageUrl)},
                    .file = {.outcome = row.fileOutcome,
                             .reason = std::string(row.fileReason),
                             .name = std::string(row.fileName)}});
  };
  if (!ReadRows(keep, error)) return std::nullopt;
  return rows;
}

bool Store::AppendRows(std::span<const std::string> dois, std::string* error) {
  const bool written = Transact(
      [&] {
        SQLite::Statement insert(*db_, kInsertRow);
        BindBytes(insert, 3, "");
        insert.bind(4, 0);
        BindBytes(insert, 5, "");
        BindBytes(insert, 6, "");
        insert.bind(7, std::int64_t{0});
        BindBytes(insert, 8, "");
        insert.bind(9, 0);
        BindBytes(insert, 10, "");
        BindBytes(insert, 11, "");
        std::int64_t pos = rowCount_;
        for (const std::string& doi : dois) {
          insert.bind(1, pos++);
          BindBytes(insert, 2, doi);
          insert.exec();
          insert.reset();
        }
      },
      error);
  if (written) rowCount_ += static_cast<std::int64_t>(dois.size());
  return written;
}

bool Store::ReplaceRows(std::span<const StoreRow> rows, std::string* error) {
  const bool written = Transact(
      [&] {
        db_->exec("DELETE FROM rows");
        SQLite::Statement insert(*db_, kInsertRow);
        std::int64_t pos = 0;
        for (const StoreRow& row : rows) {
          const StoredResult& r = row.result;
          insert.bind(1, pos++);
          BindBytes(insert, 2, row.doi);
          BindBytes(insert, 3, r.link == kFetchingStatus ? std::string_view() : std::string_view(r.link));
          insert.bind(4, r.outcome);
          BindBytes(insert, 5, r.reason);
          BindBytes(insert, 6, r.host);
          insert.bind(7, r.timeMs);
          BindBytes(insert, 8, r.pageUrl);
          insert.bind(9, row.file.outcome);
          BindBytes(insert, 10, row.file.reason);
          BindBytes(insert, 11, row.file.name);
          insert.exec();
          insert.reset();
        }
      },
      error);
  if (written) rowCount_ = static_cast<std::int64_t>(rows.size());
  return written;
}

bool Store::DeleteRows(const std::set<std::int64_t>& positions, std::string* error) {
  std::vector<std::int64_t> gone;
  for (std::int64_t pos : positions) {
    if (pos >= 0 && pos < rowCount_) gone.push_back(pos);
  }
  if (gone.empty()) {
    if (error) error->clear();
    return true;
  }
  const bool written = Transact(
      [&] {
        SQLite::Statement remove(*db_, "DELETE FROM rows WHERE pos = ?");
        for (std::int64_t pos : gone) {
          remove.bind(1, pos);
          remove.exec();
          remove.reset();
        }
        // Renumber the rows after the first gap, lowest first: each row moves
        // down by the number of rows removed before it, into a place that is
        // free by then, so no two rows ever share a position.
        std::vector<std::int64_t> kept;
        SQLite::Statement select(*db_, "SELECT pos FROM rows WHERE pos > ? ORDER BY pos");
        select.bind(1, gone.front());
        while (select.executeStep()) kept.push_back(select.getColumn(0).getInt64());
        SQLite::Statement move(*db_, "UPDATE rows SET pos = ? WHERE pos = ?");
        std::size_t before = 0;
        for (std::int64_t pos : kept) {
          while (before < gone.size() && gone[before] < pos) ++before;
          move.bind(1, pos - static_cast<std::int64_t>(before));
          move.bind(2, pos);
          move.exec();
          move.reset();
        }
      },
      error);
  if (written) rowCount_ -= static_cast<std::int64_t>(gone.size());
  return written;
}

bool Store::Clear(std::string* error) {
  const bool written = Transact([&] { db_->exec("DELETE FROM rows"); }, error);
  if (written) rowCount_ = 0;
  return written;
}

bool Store::Reset(std::string* error) {
  const bool written = Transact([&] { db_->exec("DELETE FROM rows; DELETE FROM last_results"); }, error);
  if (written) rowCount_ = 0;
  return written;
}

bool Store::HasRow(std::int64_t index, std::string* error) const {
  if (index >= 0 && index < rowCount_) return true;
  SetError(error, "no row " + std::to_string(index) + " in a list of " + std::to_string(rowCount_));
  return false;
}

bool Store::SetRowResult(std::int64_t index, const StoredResult& result, std::string* error) {
  if (!HasRow(index, error)) return false;
  if (result.link == kFetchingStatus) {
    SetError(error, "the status text " + std::string(kFetchingStatus) + " is not a link");
    return false;
  }
  return Transact(
      [&] {
        SQLite::Statement update(*db_,
                                 "UPDATE rows SET link = ?, outcome = ?, reason = ?, host = ?, time_ms = ?,"
                                 " page_url = ? WHERE pos = ?");
        BindBytes(update, 1, result.link);
        update.bind(2, result.outcome);
        BindBytes(update, 3, result.reason);
        BindBytes(update, 4, result.host);
        update.bind(5, result.timeMs);
        BindBytes(update, 6, result.pageUrl);
        update.bind(7, index);
        update.exec();
        if (result.link.empty()) return;
        SQLite::Statement remember(*db_,
                                   "INSERT INTO last_results (doi, link, time_ms, mirror, page_url)"
                                   " SELECT doi, ?, ?, ?, ? FROM rows WHERE pos = ?"
                                   " ON CONFLICT (doi) DO UPDATE SET"
                                   " link = excluded.link, time_ms = excluded.time_ms, mirror = excluded.mirror,"
                                   " page_url = excluded.page_url");
        BindBytes(remember, 1, result.link);
        remember.bind(2, result.timeMs);
        BindBytes(remember, 3, result.host);
        BindBytes(remember, 4, result.pageUrl);
        remember.bind(5, index);
        remember.exec();
      },
      error);
}

std::optional<LastResult> Store::LookupLink(std::string_view doi, std::string* error) const {
  if (error) error->clear();
  try {
    SQLite::Statement select(*db_, "SELECT link, time_ms, mirror, page_url FROM last_results WHERE doi = ?");
    BindBytes(select, 1, doi);
    if (!select.executeStep()) return std::nullopt;
    return LastResult{.link = ColumnBytes(select, 0),
                      .timeMs = select.getColumn(1).getInt64(),
                      .mirror = ColumnBytes(select, 2),
                      .pageUrl = ColumnBytes(select, 3)};
  } catch (const std::exception& e) {
    SetError(error, Reason(e, db_.get()));
    return std::nullopt;
  }
}

bool Store::SetRowFile(std::int64_t index, const StoredFile& file, std::string* error) {
  if (!HasRow(index, error)) return false;
  return Transact(
      [&] {
        SQLite::Statement update(*db_, "UPDATE rows SET file_outcome = ?, file_reason = ?, file_name = ? WHERE pos = ?");
        update.bind(1, file.outcome);
        BindBytes(update, 2, file.reason);
        BindBytes(update, 3, file.name);
        update.bind(4, index);
        update.exec();
      },
      error);
}
