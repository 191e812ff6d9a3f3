#include "store/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// The window shows this in a row's link cell while the row is requested; it
// must never reach the file as if it were the row's link.
constexpr std::string_view kFetchingStatusText = "正在获取中";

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

// The URL that answered apart from the one asked, the answer's status and
// the file's URL. The page URL the second schema kept was the one that
// answered.
void AddFinalUrlsStatusAndFileUrls(SQLite::Database& db) {
  db.exec(
      "ALTER TABLE rows ADD COLUMN final_url BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE rows ADD COLUMN http_status INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE rows ADD COLUMN file_url BLOB NOT NULL DEFAULT x'';"
      "UPDATE rows SET final_url = page_url WHERE page_url != x'';"
      "ALTER TABLE last_results ADD COLUMN final_url BLOB NOT NULL DEFAULT x'';"
      "UPDATE last_results SET final_url = page_url WHERE page_url != x'';");
}

using Migration = void (*)(SQLite::Database&);
constexpr Migration kMigrations[] = {CreateFirstSchema, AddPageUrlsAndFiles, AddFinalUrlsStatusAndFileUrls};
static_assert(std::size(kMigrations) == kStoreSchemaVersion);

// The row's columns in the order every statement names them; a file of an
// older schema read without being brought up to date gives each column it
// lacks as empty (the first version it has is the second field).
struct Column {
  const char* name;
  int since;
  const char* empty;
};
constexpr Column kRowColumns[] = {
    {"doi", 1, "x''"},        {"link", 1, "x''"},      {"outcome", 1, "0"},      {"reason", 1, "x''"},
    {"host", 1, "x''"},       {"time_ms", 1, "0"},     {"page_url", 2, "x''"},   {"final_url", 3, "x''"},
    {"http_status", 3, "0"},  {"file_url", 3, "x''"},  {"file_name", 2, "x''"},  {"file_outcome", 2, "0"},
    {"file_reason", 2, "x''"},
};
constexpr int kRowColumnCount = static_cast<int>(std::size(kRowColumns));

std::string RowColumns(int version) {
  std::string list;
  for (const Column& column : kRowColumns) {
    if (!list.empty()) list += ", ";
    list += version >= column.since ? column.name : column.empty;
  }
  return list;
}

std::string InsertRowSql() {
  std::string sql = "INSERT OR REPLACE INTO rows (pos, " + RowColumns(kStoreSchemaVersion) + ") VALUES (?";
  for (int i = 0; i < kRowColumnCount; ++i) sql += ", ?";
  return sql + ")";
}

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

// The one binding of a row's columns, from parameter first on, in
// kRowColumns order.
void BindRow(SQLite::Statement& statement, int first, const StoreRowView& row) {
  int i = first;
  BindBytes(statement, i++, row.doi);
  BindBytes(statement, i++, row.link == kFetchingStatusText ? std::string_view() : row.link);
  statement.bind(i++, row.outcome);
  BindBytes(statement, i++, row.reason);
  BindBytes(statement, i++, row.host);
  statement.bind(i++, row.timeMs);
  BindBytes(statement, i++, row.pageUrl);
  BindBytes(statement, i++, row.finalUrl);
  statement.bind(i++, row.httpStatus);
  BindBytes(statement, i++, row.fileUrl);
  BindBytes(statement, i++, row.fileName);
  statement.bind(i++, row.fileOutcome);
  BindBytes(statement, i++, row.fileReason);
}

// The one reading of a row's columns, from column first on.
StoreRowView ReadRow(const SQLite::Statement& statement, int first) {
  int i = first;
  StoreRowView row;
  row.doi = ColumnView(statement, i++);
  row.link = ColumnView(statement, i++);
  row.outcome = statement.getColumn(i++).getInt();
  row.reason = ColumnView(statement, i++);
  row.host = ColumnView(statement, i++);
  row.timeMs = statement.getColumn(i++).getInt64();
  row.pageUrl = ColumnView(statement, i++);
  row.finalUrl = ColumnView(statement, i++);
  row.httpStatus = statement.getColumn(i++).getInt();
  row.fileUrl = ColumnView(statement, i++);
  row.fileName = ColumnView(statement, i++);
  row.fileOutcome = statement.getColumn(i++).getInt();
  row.fileReason = ColumnView(statement, i++);
  return row;
}

enum class Found { kMissing, kUsable, kUnusable, kUnreadable };

// Looks at an existing file without writing to it: opened read-only, SQLite
// neither checkpoints nor rewrites anything, so a file moved aside afterwards
// holds exactly what it held. Damage anywhere in it shows in quick_check.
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
    // The first line is "ok", or the first of the problems found.
    const std::string check = db.execAndGet("PRAGMA quick_check").getString();
    if (check != "ok") {
      *reason = "damaged: " + check;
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

// The store's lock: flock on path + kLockFileSuffix, the holder's pid in
// it. Returns the descriptor; -1 with *heldBy when another process holds
// it; -1 with *error when it cannot be taken; -2 when the folder cannot
// take the lock file (a read-only folder: nothing there can be written, so
// nothing needs the lock).
int TakeLock(const std::string& path, long* heldBy, std::string* error) {
  const std::string lockPath = path + std::string(kLockFileSuffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EROFS || errno == EACCES) return -2;
      *error = "cannot open " + lockPath + ": " + std::error_code(errno, std::generic_category()).message();
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        // The holder writes its pid right after taking the lock.
        char text[32] = {};
        for (int tries = 0; tries < 50; ++tries) {
          const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
          if (n > 0) {
            text[n] = '\0';
            break;
          }
          ::usleep(2000);
        }
        *heldBy = std::strtol(text, nullptr, 10);
        if (*heldBy <= 0) *heldBy = -1;
      } else {
        *error = "cannot lock " + lockPath + ": " + std::error_code(err, std::generic_category()).message();
      }
      ::close(fd);
      return -1;
    }
    // A holder that ended removed the file it had locked; a lock on that
    // file guards nothing, so take the one now at the path.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(lockPath.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // The lock holds without the pid; only the message to another process
      // lacks it.
    }
    return fd;
  }
  *error = "cannot lock " + lockPath + ": it keeps being replaced";
  return -1;
}

void ReleaseLock(const std::string& path, int fd) {
  if (fd < 0) return;
  // Removed while held: a process waiting for it finds it gone and takes
  // the next one.
  ::unlink((path + std::string(kLockFileSuffix)).c_str());
  ::close(fd);
}

}  // namespace

StoreRow OwnedRow(const StoreRowView& view) {
  return {.doi = std::string(view.doi),
          .result = {.link = std::string(view.link),
                     .outcome = view.outcome,
                     .reason = std::string(view.reason),
                     .host = std::string(view.host),
                     .timeMs = view.timeMs,
                     .pageUrl = std::string(view.pageUrl),
                     .finalUrl = std::string(view.finalUrl),
                     .httpStatus = view.httpStatus},
          .file = {.outcome = view.fileOutcome,
                   .reason = std::string(view.fileReason),
                   .name = std::string(view.fileName),
                   .url = std::string(view.fileUrl)}};
}

StoreRowView ViewOf(const StoreRow& row) {
  return {.doi = row.doi,
          .link = row.result.link,
          .outcome = row.result.outcome,
          .reason = row.result.reason,
          .host = row.result.host,
          .timeMs = row.result.timeMs,
          .pageUrl = row.result.pageUrl,
          .finalUrl = row.result.finalUrl,
          .httpStatus = row.result.httpStatus,
          .fileUrl = row.file.url,
          .fileName = row.file.name,
          .fileOutcome = row.file.outcome,
          .fileReason = row.file.reason};
}

StoreOpening OpenStore(const std::string& path) {
  StoreOpening opening;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    opening.error = "cannot make the folder " + folder.string() + ": " + ec.message();
    return opening;
  }

  const int lockFd = TakeLock(path, &opening.heldBy, &opening.error);
  if (lockFd == -1) {
    if (opening.heldBy != 0) opening.error = path + " is in use by another process";
    return opening;
  }
  // From here on the lock has one owner: the store, or this routine until it
  // gives up.
  struct LockOwner {
    const std::string& path;
    int fd;
    ~LockOwner() { ReleaseLock(path, fd); }
  } lock{path, lockFd};

  std::string reason;
  const Found found = InspectFile(path, &reason);
  switch (found) {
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
    if (sqlite3_db_readonly(db->getHandle(), "main") == 1) throw std::runtime_error("attempt to write a readonly database");
    // journal_mode answers with the mode it ended up in; anything but WAL
    // means the commits would not be what this store promises.
    const std::string mode = db->execAndGet("PRAGMA journal_mode = WAL").getString();
    if (mode != "wal") throw std::runtime_error("the journal cannot be switched to WAL (" + mode + ")");
    db->exec("PRAGMA synchronous = FULL");
    Migrate(*db);
    const std::int64_t rowCount = db->execAndGet("SELECT coalesce(max(pos) + 1, 0) FROM rows").getInt64();
    opening.store.reset(new Store(path, std::move(db), rowCount, lock.fd, false, kStoreSchemaVersion));
    lock.fd = -1;
    return opening;
  } catch (const std::exception& e) {
    opening.error = "cannot open " + path + ": " + Reason(e, db.get());
  }
  db.reset();
  // A file there that cannot be written may still be read: its rows stand,
  // and this run's results stay in memory.
  if (found != Found::kUsable) return opening;
  try {
    db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX, 5000);
    const int version = db->execAndGet("PRAGMA user_version").getInt();
    const std::int64_t rowCount = db->execAndGet("SELECT coalesce(max(pos) + 1, 0) FROM rows").getInt64();
    opening.readOnly = true;
    opening.readOnlyReason = opening.error;
    opening.error.clear();
    opening.store.reset(new Store(path, std::move(db), rowCount, lock.fd, true, version));
    lock.fd = -1;
  } catch (const std::exception& e) {
    opening.error += "; " + Reason(e, db.get());
  }
  return opening;
}

// Each statement is prepared on its first use and kept: a read-only store of
// an older schema never prepares the ones that name newer columns.
struct Store::Statements {
  SQLite::Database& db;
  int version;
  std::unique_ptr<SQLite::Statement> put = {}, select = {}, lookup = {}, remember = {};

  SQLite::Statement& Get(std::unique_ptr<SQLite::Statement>& statement, const std::string& sql) {
    if (!statement) statement = std::make_unique<SQLite::Statement>(db, sql);
    statement->reset();
    return *statement;
  }
  // Every statement left in the middle of a step by a failure is reset:
  // SQLite leaves the error state a failed write put it in only once no
  // statement is under way.
  void ResetAll() {
    for (std::unique_ptr<SQLite::Statement>* statement : {&put, &select, &lookup, &remember}) {
      if (*statement) (*statement)->tryReset();
    }
  }
  SQLite::Statement& Put() { return Get(put, InsertRowSql()); }
  SQLite::Statement& Select() { return Get(select, "SELECT " + RowColumns(version) + " FROM rows WHERE pos = ?"); }
  SQLite::Statement& Lookup() {
    return Get(lookup, version >= 3   ? "SELECT link, time_ms, mirror, page_url, final_url FROM last_results WHERE doi = ?"
                       : version == 2 ? "SELECT link, time_ms, mirror, page_url, page_url FROM last_results WHERE doi = ?"
                                      : "SELECT link, time_ms, mirror, x'', x'' FROM last_results WHERE doi = ?");
  }
  SQLite::Statement& Remember() {
    return Get(remember,
               "INSERT INTO last_results (doi, link, time_ms, mirror, page_url, final_url) VALUES (?, ?, ?, ?, ?, ?)"
               " ON CONFLICT (doi) DO UPDATE SET link = excluded.link, time_ms = excluded.time_ms,"
               " mirror = excluded.mirror, page_url = excluded.page_url, final_url = excluded.final_url");
  }
};

Store::Store(std::string path, std::unique_ptr<SQLite::Database> db, std::int64_t rowCount, int lockFd, bool readOnly,
             int schemaVersion)
    : path_(std::move(path)),
      db_(std::move(db)),
      rowCount_(rowCount),
      lockFd_(lockFd),
      readOnly_(readOnly),
      schemaVersion_(schemaVersion) {}

Store::~Store() {
  // The statements go before their database, the lock after it.
  statements_.reset();
  db_.reset();
  ReleaseLock(path_, lockFd_);
}

Store::Statements& Store::Prepared() const {
  if (!statements_) statements_.reset(new Statements{.db = *db_, .version = schemaVersion_});
  return *statements_;
}

template <typename Write>
bool Store::Transact(Write&& write, std::string* error) {
  if (readOnly_) {
    lastWriteError_ = "read-only: " + (path_.empty() ? std::string() : path_);
    SetError(error, lastWriteError_);
    return false;
  }
  try {
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    try {
      write();
    } catch (...) {
      if (statements_) statements_->ResetAll();
      throw;
    }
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
    SQLite::Statement select(*db_, "SELECT " + RowColumns(schemaVersion_) + " FROM rows ORDER BY pos");
    while (select.executeStep()) take(ReadRow(select, 0));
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
  if (!ReadRows([&rows](const StoreRowView& row) { rows.push_back(OwnedRow(row)); }, error)) return std::nullopt;
  return rows;
}

void Store::PutRowNow(std::int64_t pos, const StoreRowView& row) {
  Statements& statements = Prepared();
  SQLite::Statement& put = statements.Put();
  put.bind(1, pos);
  BindRow(put, 2, row);
  put.exec();
  if (pos >= rowCount_) rowCount_ = pos + 1;
  if (row.link.empty() || row.link == kFetchingStatusText) return;
  SQLite::Statement& remember = statements.Remember();
  BindBytes(remember, 1, row.doi);
  BindBytes(remember, 2, row.link);
  remember.bind(3, row.timeMs);
  BindBytes(remember, 4, row.host);
  BindBytes(remember, 5, row.pageUrl);
  BindBytes(remember, 6, row.finalUrl);
  remember.exec();
}

bool Store::AppendRows(std::span<const std::string> dois, std::string* error) {
  const std::int64_t before = rowCount_;
  const bool written = Transact(
      [&] {
        std::int64_t pos = before;
        for (const std::string& doi : dois) PutRowNow(pos++, StoreRowView{.doi = doi});
      },
      error);
  if (!written) rowCount_ = before;
  return written;
}

bool Store::MergeRows(std::int64_t first, std::span<const std::string> dois, const StoredResult& found,
                      const std::function<void(std::size_t index, const StoreRowView&)>& take, bool write,
                      std::string* error) {
  const std::int64_t before = rowCount_;
  const auto merge = [&] {
    Statements& statements = Prepared();
    for (std::size_t i = 0; i < dois.size(); ++i) {
      const std::int64_t pos = first + static_cast<std::int64_t>(i);
      SQLite::Statement& select = statements.Select();
      select.bind(1, pos);
      if (select.executeStep()) {
        const StoreRowView stored = ReadRow(select, 0);
        if (stored.doi == dois[i]) {
          take(i, stored);
          continue;
        }
      }
      StoreRow row{.doi = dois[i]};
      SQLite::Statement& lookup = statements.Lookup();
      BindBytes(lookup, 1, dois[i]);
      if (lookup.executeStep()) {
        row.result = found;
        row.result.link = ColumnBytes(lookup, 0);
        row.result.timeMs = lookup.getColumn(1).getInt64();
        row.result.host = ColumnBytes(lookup, 2);
        row.result.pageUrl = ColumnBytes(lookup, 3);
        row.result.finalUrl = ColumnBytes(lookup, 4);
      }
      const StoreRowView view = ViewOf(row);
      if (write) PutRowNow(pos, view);
      take(i, view);
    }
  };
  if (!write) {
    try {
      merge();
    } catch (const std::exception& e) {
      if (statements_) statements_->ResetAll();
      SetError(error, Reason(e, db_.get()));
      return false;
    }
    if (error) error->clear();
    return true;
  }
  const bool written = Transact(merge, error);
  if (!written) rowCount_ = before;
  return written;
}

bool Store::TruncateRows(std::int64_t count, std::string* error) {
  if (count >= rowCount_) {
    if (error) error->clear();
    return true;
  }
  const bool written = Transact(
      [&] {
        SQLite::Statement remove(*db_, "DELETE FROM rows WHERE pos >= ?");
        remove.bind(1, count);
        remove.exec();
      },
      error);
  if (written) rowCount_ = count;
  return written;
}

bool Store::ReplaceRows(std::span<const StoreRow> rows, std::string* error) {
  const std::int64_t before = rowCount_;
  const bool written = Transact(
      [&] {
        db_->exec("DELETE FROM rows");
        rowCount_ = 0;
        std::int64_t pos = 0;
        for (const StoreRow& row : rows) PutRowNow(pos++, ViewOf(row));
      },
      error);
  rowCount_ = written ? static_cast<std::int64_t>(rows.size()) : before;
  return written;
}

bool Store::PutRows(std::span<const PlacedRow> rows, std::string* error) {
  const std::int64_t before = rowCount_;
  const bool written = Transact(
      [&] {
        for (const PlacedRow& placed : rows) PutRowNow(placed.pos, ViewOf(placed.row));
      },
      error);
  if (!written) rowCount_ = before;
  return written;
}

bool Store::PutRow(std::int64_t pos, const StoreRow& row, std::string* error) {
  const PlacedRow placed{.pos = pos, .row = row};
  return PutRows(std::span<const PlacedRow>(&placed, 1), error);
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

std::optional<LastResult> Store::LookupLink(std::string_view doi, std::string* error) const {
  if (error) error->clear();
  try {
    SQLite::Statement& select = Prepared().Lookup();
    BindBytes(select, 1, doi);
    if (!select.executeStep()) return std::nullopt;
    LastResult last{.link = ColumnBytes(select, 0),
                    .timeMs = select.getColumn(1).getInt64(),
                    .mirror = ColumnBytes(select, 2),
                    .pageUrl = ColumnBytes(select, 3),
                    .finalUrl = ColumnBytes(select, 4)};
    select.reset();
    return last;
  } catch (const std::exception& e) {
    if (statements_) statements_->ResetAll();
    SetError(error, Reason(e, db_.get()));
    return std::nullopt;
  }
}
