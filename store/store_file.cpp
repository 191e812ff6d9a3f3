#include "store/store_file.h"

#include "runtime/files.h"
#include "runtime/replace_file.h"
#include "runtime/system_error.h"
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
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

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

// Every request a row had, the newest kKeptAttemptsPerRow per row, and per
// row the count and the last page attempt that gave less than its result.
void AddAttempts(SQLite::Database& db) {
  db.exec(
      "ALTER TABLE rows ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE rows ADD COLUMN last_reason BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE rows ADD COLUMN last_time_ms INTEGER NOT NULL DEFAULT 0;"
      "CREATE TABLE attempts ("
      "  pos INTEGER NOT NULL,"
      "  seq INTEGER NOT NULL,"
      "  stage INTEGER NOT NULL,"
      "  time_ms INTEGER NOT NULL,"
      "  server BLOB NOT NULL,"
      "  url BLOB NOT NULL,"
      "  http_status INTEGER NOT NULL,"
      "  outcome INTEGER NOT NULL,"
      "  reason BLOB NOT NULL,"
      "  PRIMARY KEY (pos, seq)) WITHOUT ROWID;");
}

// Where an import found each row's DOI, and the files imported into the
// list, with their SHA-256 then, so that a copy written back from one later
// is never made from a file that changed since.
void AddSourcesAndImports(SQLite::Database& db) {
  db.exec(
      "ALTER TABLE rows ADD COLUMN source BLOB NOT NULL DEFAULT x'';"
      "CREATE TABLE imports ("
      "  path BLOB PRIMARY KEY,"
      "  sha256 BLOB NOT NULL) WITHOUT ROWID;");
}

using Migration = void (*)(SQLite::Database&);
constexpr Migration kMigrations[] = {CreateFirstSchema, AddPageUrlsAndFiles, AddFinalUrlsStatusAndFileUrls,
                                     AddAttempts, AddSourcesAndImports};
static_assert(std::size(kMigrations) == kStoreSchemaVersion);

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

// SQLite's result codes in the user's words: the library's own texts
// ("disk I/O error") are English whatever the locale.
std::string SqliteCodeText(int code) {
  switch (code & 0xff) {
    case SQLITE_PERM:
      return "数据库文件不允许访问";
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT:
      return "数据库操作被中止";
    case SQLITE_BUSY:
      return "数据库文件正被另一个连接使用";
    case SQLITE_LOCKED:
      return "数据库表被锁定";
    case SQLITE_NOMEM:
      return "内存不足";
    case SQLITE_READONLY:
      return "数据库只能读取，不能写入";
    case SQLITE_IOERR:
      return "磁盘读写错误";
    case SQLITE_CORRUPT:
      return "数据库文件已损坏";
    case SQLITE_FULL:
      return "磁盘已满，数据库无法写入";
    case SQLITE_CANTOPEN:
      return "无法打开数据库文件";
    case SQLITE_PROTOCOL:
      return "数据库锁出错";
    case SQLITE_SCHEMA:
      return "数据库结构已改变";
    case SQLITE_TOOBIG:
      return "数据过大";
    case SQLITE_CONSTRAINT:
      return "数据不符合约束";
    case SQLITE_NOLFS:
      return "系统不支持大文件";
    case SQLITE_AUTH:
      return "数据库拒绝了操作";
    case SQLITE_NOTADB:
      return "不是数据库文件";
    default:
      return "数据库出错（代码 " + std::to_string(code) + "）";
  }
}

}  // namespace

std::string SqliteReason(const std::exception& e, const SQLite::Database* db) {
  const auto* sqliteError = dynamic_cast<const SQLite::Exception*>(&e);
  if (sqliteError == nullptr) {
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&e)) return SystemErrorText(systemError->code());
    // Ours are thrown with the user's words; the standard library's others
    // are about memory.
    if (dynamic_cast<const std::runtime_error*>(&e) != nullptr) return e.what();
    return "内存不足";
  }
  const int code = sqliteError->getErrorCode() & 0xff;
  std::string reason = SqliteCodeText(code);
  if (db == nullptr) return reason;
  // The system's error is only about this failure when the failure was one
  // of input or output; otherwise it may be left from an earlier one.
  const int systemError = sqlite3_system_errno(db->getHandle());
  if ((code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN) && systemError != 0) {
    reason += "（" + SystemErrorText(systemError) + "）";
  }
  return reason;
}

bool WholeFileSound(SQLite::Database& db, std::string* reason) {
  // The first line is "ok", or the first of the problems found, in SQLite's
  // English: the user is told the file failed the check.
  if (db.execAndGet("PRAGMA quick_check").getString() == "ok") return true;
  *reason = "已损坏，未通过完整性检查";
  return false;
}

void CloseWithoutCheckpoint(SQLite::Database& db) {
  // A connection that cannot be told so is closed all the same: the log is
  // then written into the file, as at any close, and nothing is lost.
  sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

Found InspectFile(const std::string& path, bool whole, bool* checkedWhole, std::string* reason) {
  *checkedWhole = false;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (!ec) return Found::kMissing;
    *reason = SystemErrorText(ec);
    return Found::kUnreadable;
  }
  try {
    SQLite::Database db(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOFOLLOW);
    const int version = db.execAndGet("PRAGMA user_version").getInt();
    const int ours = db.execAndGet(
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                           " AND name IN ('rows', 'last_results', 'attempts')")
                         .getInt();
    const int tables = db.execAndGet("SELECT count(*) FROM sqlite_master").getInt();
    if (version > kStoreSchemaVersion) {
      *reason = "结构版本 " + std::to_string(version) + " 比本程序的 " + std::to_string(kStoreSchemaVersion) + " 新";
      return Found::kUnusable;
    }
    if (version == 0 && tables != 0) {
      *reason = "不是本程序的列表文件";
      return Found::kUnusable;
    }
    if (version > 0 && ours != (version >= 4 ? 3 : 2)) {
      *reason = "缺少表";
      return Found::kUnusable;
    }
    if (!whole && version == kStoreSchemaVersion) return Found::kUsable;
    *checkedWhole = true;
    return WholeFileSound(db, reason) ? Found::kUsable : Found::kUnusable;
  } catch (const SQLite::Exception& e) {
    *reason = SqliteReason(e, nullptr);
    const int code = e.getErrorCode();
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? Found::kUnusable : Found::kUnreadable;
  }
}

bool MoveAside(const std::string& path, std::string* movedTo, std::string* error) {
  std::error_code ec;
  const std::string aside = AsideName(path);
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    *error = "无法把 " + path + " 移开：" + SystemErrorText(ec);
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    if (std::filesystem::exists(path + suffix, ec)) {
      std::filesystem::rename(path + suffix, aside + suffix, ec);
      if (ec) {
        *error = "无法把 " + path + suffix + " 移开：" + SystemErrorText(ec);
        return false;
      }
    }
  }
  // Not synced, a power cut may bring the file back under its name: it is
  // found unusable and moved aside again, so the move stands either way.
  SyncFolderOf(aside);
  *movedTo = aside;
  return true;
}

void Migrate(SQLite::Database& db) {
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  const int version = db.execAndGet("PRAGMA user_version").getInt();
  if (version > kStoreSchemaVersion) {
    throw std::runtime_error("结构版本 " + std::to_string(version) + " 比本程序的新");
  }
  // A file already up to date is not written: an open costs no commit, and
  // a file found damaged later is moved aside with nothing of ours in it.
  if (version == kStoreSchemaVersion) return;
  for (int v = version; v < kStoreSchemaVersion; ++v) kMigrations[v](db);
  db.exec("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion));
  transaction.commit();
}

namespace {

// What a holder wrote into its lock file: "PID NAME\n", or "PID\n" from an
// earlier version.
void ReadHolder(int fd, long* heldBy, std::string* heldAs) {
  // The holder writes right after taking the lock.
  char text[64] = {};
  for (int tries = 0; tries < 50; ++tries) {
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0) {
      text[n] = '\0';
      break;
    }
    ::usleep(2000);
  }
  char* end = nullptr;
  *heldBy = std::strtol(text, &end, 10);
  if (*heldBy <= 0) *heldBy = -1;
  const std::string_view rest = *heldBy > 0 ? std::string_view(end) : std::string_view();
  if (rest.starts_with(' ')) *heldAs = std::string(rest.substr(1, rest.find('\n') - 1));
}

}  // namespace

int TakeLock(const std::string& path, std::string_view holder, long* heldBy, std::string* heldAs, std::string* error) {
  const std::string lockPath = path + std::string(kLockFileSuffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Never through a link, and never held up by a FIFO put in its place.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
      if (errno == EROFS || errno == EACCES) return -2;
      *error = "无法打开 " + lockPath + "：" + (errno == ELOOP ? std::string(kSymlinkRefused) : SystemErrorText(errno));
      return -1;
    }
    // Only a file of its own is ours to lock and rewrite: not a device, nor
    // another name of someone's file.
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink > 1) {
      ::close(fd);
      *error = "无法打开 " + lockPath + "：不是本程序的锁文件";
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        ReadHolder(fd, heldBy, heldAs);
      } else {
        *error = "无法锁定 " + lockPath + "：" + SystemErrorText(err);
      }
      ::close(fd);
      return -1;
    }
    // A holder that ended removed the file it had locked; a lock on that
    // file guards nothing, so take the one now at the path.
    struct stat named {};
    if (::lstat(lockPath.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    std::string text = std::to_string(static_cast<long>(::getpid()));
    if (!holder.empty()) text += " " + std::string(holder);
    text += "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      // The lock holds without the pid; only the message to another process
      // lacks it.
    }
    return fd;
  }
  *error = "无法锁定 " + lockPath + "：它不断被替换";
  return -1;
}

void ReleaseLock(const std::string& path, int fd) {
  if (fd < 0) return;
  // Removed while held: a process waiting for it finds it gone and takes
  // the next one.
  ::unlink((path + std::string(kLockFileSuffix)).c_str());
  ::close(fd);
}

StoreLock::StoreLock(StoreLock&& other) noexcept
    : heldBy(other.heldBy),
      holder(std::move(other.holder)),
      error(std::move(other.error)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    ReleaseLock(path_, fd_);
    heldBy = other.heldBy;
    holder = std::move(other.holder);
    error = std::move(other.error);
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StoreLock::~StoreLock() { ReleaseLock(path_, fd_); }

StoreLock LockStore(const std::string& path, std::string_view holder) {
  StoreLock lock;
  lock.path_ = path;
  lock.name_ = holder;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    lock.error = "无法建立文件夹 " + folder.string() + "：" + SystemErrorText(ec);
    return lock;
  }
  lock.fd_ = TakeLock(path, holder, &lock.heldBy, &lock.holder, &lock.error);
  if (lock.fd_ == -1 && lock.heldBy != 0) lock.error = path + " 正被另一个进程使用";
  return lock;
}

StoreOpening OpenStore(const std::string& path, std::string_view holder) { return OpenStore(LockStore(path, holder)); }

StoreOpening OpenStore(StoreLock held, FileCheck check) {
  StoreOpening opening;
  if (!held.taken()) {
    opening.heldBy = held.heldBy;
    opening.holder = std::move(held.holder);
    opening.error = std::move(held.error);
    return opening;
  }
  const std::string path = held.path_;
  // From here on the lock has one owner: the store, or this routine until it
  // gives up.
  struct LockOwner {
    const std::string& path;
    int fd;
    ~LockOwner() { ReleaseLock(path, fd); }
  } lock{path, std::exchange(held.fd_, -1)};

  // SQLite opens none of them through a link (OPEN_NOFOLLOW, and its own
  // O_NOFOLLOW for the companions); this says which one was refused.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string linked;
    if (!NoSymlinkAt(path + suffix, &linked)) {
      opening.error = "无法打开 " + path + suffix + "：" + linked;
      return opening;
    }
  }
  bool whole = check == FileCheck::kFirst;
  for (;;) {
    std::string reason;
    bool checkedWhole = false;
    const Found found = InspectFile(path, whole, &checkedWhole, &reason);
    switch (found) {
      case Found::kUnreadable:
        opening.error = "无法读取 " + path + "：" + reason;
        return opening;
      case Found::kUnusable:
        if (!MoveAside(path, &opening.movedAsideTo, &opening.error)) return opening;
        opening.movedReason = reason;
        break;
      case Found::kMissing:
      case Found::kUsable:
        break;
    }
    opening.wholeCheckLeft = found == Found::kUsable && !checkedWhole;

    std::unique_ptr<SQLite::Database> db;
    try {
      // No mutex: a store is used by one thread at a time, and SQLite's lock
      // around every column read cost a tenth of restoring a long list.
      db = std::make_unique<SQLite::Database>(
          path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX | SQLite::OPEN_NOFOLLOW, 5000);
      if (sqlite3_db_readonly(db->getHandle(), "main") == 1) throw std::runtime_error("文件不能写入");
      // journal_mode answers with the mode it ended up in; anything but WAL
      // means the commits would not be what this store promises.
      const std::string mode = db->execAndGet("PRAGMA journal_mode = WAL").getString();
      if (mode != "wal") throw std::runtime_error("日志不能改为 WAL（" + mode + "）");
      db->exec("PRAGMA synchronous = FULL");
      Migrate(*db);
      const std::int64_t rowCount = db->execAndGet("SELECT coalesce(max(pos) + 1, 0) FROM rows").getInt64();
      opening.store.reset(new Store(path, std::move(db), rowCount, lock.fd, false, kStoreSchemaVersion));
      lock.fd = -1;
      return opening;
    } catch (const std::exception& e) {
      opening.error = "无法打开 " + path + "：" + SqliteReason(e, db.get());
    }
    if (db) CloseWithoutCheckpoint(*db);
    db.reset();
    // Damage the check left for later may be why: the whole file is looked
    // at before anything else is said about it.
    if (opening.wholeCheckLeft) {
      whole = true;
      opening.error.clear();
      continue;
    }
    // A file there that cannot be written may still be read: its rows stand,
    // and this run's results stay in memory.
    if (found != Found::kUsable) return opening;
    try {
      db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX | SQLite::OPEN_NOFOLLOW, 5000);
      const int version = db->execAndGet("PRAGMA user_version").getInt();
      const std::int64_t rowCount = db->execAndGet("SELECT coalesce(max(pos) + 1, 0) FROM rows").getInt64();
      opening.readOnly = true;
      opening.readOnlyReason = opening.error;
      opening.error.clear();
      opening.store.reset(new Store(path, std::move(db), rowCount, lock.fd, true, version));
      lock.fd = -1;
    } catch (const std::exception& e) {
      opening.error += "; " + SqliteReason(e, db.get());
    }
    return opening;
  }
}
