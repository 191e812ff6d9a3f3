// The list's own file: its rows in order with each row's result, and per DOI
// the last link a mirror gave, kept in one SQLite file so that nothing a run
// found is lost to a crash, a kill or a power cut.
//
// Every write is one transaction, committed (synchronous=FULL, WAL journal)
// before the call returns: once PutRows has returned true, the row survives a
// power cut. Bytes stay bytes: every text column is a BLOB and comes back
// exactly, NUL and invalid UTF-8 included.
//
// One process at a time: OpenStore takes an exclusive lock (flock on a lock
// file beside the store, released when the store closes or the process
// dies); another process that holds it makes OpenStore fail with its pid
// and the name it gave itself ("collect", "window").
//
// A symbolic link in the place of the file, its lock or its -wal, -shm or
// -journal is refused (kSymlinkRefused): nothing is opened through one.
//
// Nothing throws across this interface. A failing call returns false and
// says why in *error when error is not null; the store
// also keeps the reason of its last failed write in LastWriteError() until a
// write succeeds again.
//
//   StoreOpening opening = OpenStore(dataFolder + "/doi-harvest.sqlite3");
//   if (opening.heldBy) Say("in use by pid", opening.heldBy);
//   else if (!opening.store) ShowWarning(opening.error);        // work in memory
//   std::string error;
//   opening.store->AppendRows(dois, &error);                    // one intake
//   opening.store->PutRows({{.pos = 7, .row = row}}, &error);   // a row's result
//
// A store belongs to one thread at a time; it is not for concurrent calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}

// What a visit of a row's page gave. outcome 0 means "not visited"; the other
// codes belong to the caller and are kept as they are. timeMs: when the
// request was made, in milliseconds since 1970-01-01 UTC (0: never).
struct StoredResult {
  std::string link{};
  int outcome = 0;
  std::string reason{};
  std::string host{};
  std::int64_t timeMs = 0;
  // The URL asked, and the URL that answered after its redirects.
  std::string pageUrl{};
  std::string finalUrl{};
  int httpStatus = 0;
};

// What the download of a row's link gave. outcome 0 means "not downloaded";
// the other codes belong to the caller, as for StoredResult.
struct StoredFile {
  int outcome = 0;
  std::string reason{};
  std::string name{};
  std::string url{};
};

// How many requests a row has had, and its last page attempt when that
// gave less than its result: its reason and time (ms since 1970, UTC).
struct StoredTries {
  int count = 0;
  std::string lastReason{};
  std::int64_t lastTimeMs = 0;
};

// One row of the list: its DOI, one input line as read, and its results.
struct StoreRow {
  std::string doi{};
  StoredResult result{};
  StoredFile file{};
  StoredTries tries{};
  // Where an import found the DOI, as shown ("refs.bib：smith2020"); "" for none.
  std::string source{};
};

// A file imported into the list, and the SHA-256 (hex) of its bytes then.
struct StoredImport {
  std::string path{};
  std::string sha256{};
};

// One request made for a row, as the file keeps it among the row's last
// kKeptAttemptsPerRow attempts. stage 0 is a page, 1 a file; outcome and its
// codes belong to the caller.
struct StoredAttempt {
  int stage = 0;
  std::int64_t timeMs = 0;
  std::string server{};
  std::string url{};
  int httpStatus = 0;
  int outcome = 0;
  std::string reason{};
};
inline constexpr int kKeptAttemptsPerRow = 20;

// A row as the file holds it, every column, for ReadRows: the views are valid
// only during the call they are handed to.
struct StoreRowView {
  std::string_view doi = {};
  std::string_view link = {};
  int outcome = 0;
  std::string_view reason = {};
  std::string_view host = {};
  std::int64_t timeMs = 0;
  std::string_view pageUrl = {};
  std::string_view finalUrl = {};
  int httpStatus = 0;
  std::string_view fileUrl = {};
  std::string_view fileName = {};
  int fileOutcome = 0;
  std::string_view fileReason = {};
  int attempts = 0;
  std::string_view lastReason = {};
  std::int64_t lastTimeMs = 0;
  std::string_view source = {};
};
// The same columns as views.
StoreRowView ViewOf(const StoreRow& row);

// A row and its 0-based place in the list, with the attempts made for it
// since it was last put (appended to those the file keeps).
struct PlacedRow {
  std::int64_t pos = 0;
  StoreRow row{};
  std::vector<StoredAttempt> attempts{};
};

class Store;

// What OpenStore did.
//  - heldBy is the pid of another process that uses the store (its lock is
//    taken; -1 when it did not say), holder the name it gave (LockStore);
//    store is null then, and error says so.
//  - store is null when the file cannot be opened at all (a folder that
//    cannot be made, a path under a regular file): error says why, and the
//    caller works on in memory.
//  - readOnly is set when the file can be read but not written (a read-only
//    file or folder): store reads, every write fails, readOnlyReason says
//    why.
//  - movedAsideTo is set when the file found was damaged (PRAGMA
//    quick_check), corrupt or made by a newer version of the program: it
//    was renamed to movedAsideTo (path with the local date and time
//    appended, never deleted), movedReason says why, and store is a new
//    empty one at path.
struct StoreOpening {
  std::unique_ptr<Store> store;
  std::string error;
  long heldBy = 0;
  std::string holder;
  bool readOnly = false;
  std::string readOnlyReason;
  std::string movedAsideTo;
  std::string movedReason;
  // Opened with FileCheck::kBeside and the file was there: the caller is
  // to check it whole (WholeFileCheck) before it uses what it reads.
  bool wholeCheckLeft = false;
};

// How much of a file found there OpenStore checks before it opens it.
enum class FileCheck {
  // Every page (quick_check): damage anywhere is found before the file is
  // used. A million rows take a few hundred milliseconds.
  kFirst,
  // Its schema and tables only, unless it is to be brought up to date (it
  // is checked whole first then). The caller runs a WholeFileCheck beside
  // its first reads and uses nothing it read before the check has passed;
  // when it fails, the store is dropped unchanged (CloseUnchanged) and
  // opened again with kFirst, which moves the file aside.
  kBeside,
};

// Opens the store at path, creating it (and its folder) when missing and
// bringing an older schema up to date; the lock names holder (LockStore).
//   OpenStore("/home/u/.local/share/doi-harvest/doi-harvest.sqlite3")
StoreOpening OpenStore(const std::string& path, std::string_view holder = {});

// The same in two steps, for a caller that must know at once whether
// another process holds the file while the rest (the check reads the whole
// file) goes on another thread: LockStore makes the folder and takes the
// lock; OpenStore(lock) does the rest with it. A lock not handed on is let
// go when it goes.
//   StoreLock lock = LockStore(path, "window");
//   if (lock.heldBy != 0) Say("in use by", lock.holder, "pid", lock.heldBy);
//   else std::thread([lock = std::move(lock)]() mutable { Use(OpenStore(std::move(lock))); });
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&& other) noexcept;
  ~StoreLock();

  // As StoreOpening's: another process's pid and the name it gave, or why
  // no store can be opened (the store is then worked without, in memory).
  long heldBy = 0;
  std::string holder;
  std::string error;
  bool taken() const { return heldBy == 0 && error.empty(); }
  // The name this lock gives its holder.
  const std::string& name() const { return name_; }

 private:
  friend StoreLock LockStore(const std::string& path, std::string_view holder);
  friend StoreOpening OpenStore(StoreLock lock, FileCheck check);
  std::string path_;
  std::string name_;
  // The lock file's descriptor; -2 when the folder cannot hold one (nothing
  // there can be written, so nothing needs the lock).
  int fd_ = -1;
};
// The lock file holds this process's pid and holder, a word that tells
// another process what has the file: "1234 collect\n". A symbolic link, or
// anything but a file of its own, in the lock file's place is refused with
// error, never opened through nor truncated.
StoreLock LockStore(const std::string& path, std::string_view holder = {});
// With a lock that is not taken, the store is null and error, heldBy and
// holder are the lock's.
StoreOpening OpenStore(StoreLock lock, FileCheck check = FileCheck::kFirst);

// The file's name in the folder that holds it (the window's data folder,
// the batch command's output folder), and its lock file's name beside it.
inline constexpr std::string_view kListFileName = "doi-harvest.sqlite3";
inline constexpr std::string_view kLockFileSuffix = ".lock";

// The schema version this program writes (PRAGMA user_version).
inline constexpr int kStoreSchemaVersion = 5;

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Number of rows in the list (one past the highest place); kept by the
  // store, no query.
  std::int64_t RowCount() const { return rowCount_; }
  // Whether every write is refused (StoreOpening::readOnly).
  bool readOnly() const { return readOnly_; }

  // Every row in list order, from place first on. ReadRows hands each row
  // to take as views into the file's pages, so a caller with rows of its
  // own builds them once and nothing is held twice. Damage further in than
  // the check at open saw is reported here, with SQLite's reason.
  //   store.ReadRows([&](const StoreRowView& row) { model.Add(row.doi, row.link); }, &error);
  bool ReadRows(const std::function<void(const StoreRowView&)>& take, std::string* error,
                std::int64_t first = 0) const;
  // The same until take returns false (a reader that was stopped): true,
  // the rows after it unread.
  bool ReadRowsWhile(const std::function<bool(const StoreRowView&)>& take, std::string* error,
                     std::int64_t first = 0) const;

  // Appends one row per DOI after the last one, not visited, in one
  // transaction (one intake); sources, when not empty, gives each its
  // source. AppendRows({"10.1/a", "10.1/b"}, &error)
  bool AppendRows(std::span<const std::string> dois, std::string* error, std::span<const std::string> sources = {});

  // Takes the next lines of a list in, from place first on, in one
  // transaction: the row at each place keeps what it holds when its DOI is
  // that line, byte for byte (the same list run again); otherwise the place
  // gets a new row for the line, not visited, or, when the DOI has a last
  // link (PutRows keeps it), found: found's outcome and reason with that link, its
  // mirror, time and URLs. take gets every row as it now stands, with its
  // index in dois. A new row takes its source from sources when that is not
  // empty. With write false nothing is written (a store that cannot be
  // written still answers what it holds).
  bool MergeRows(std::int64_t first, std::span<const std::string> dois, std::span<const std::string> sources,
                 const StoredResult& found,
                 const std::function<void(std::size_t index, const StoreRowView&)>& take, bool write,
                 std::string* error);
  // Removes every row from place count on: the list ends there.
  bool TruncateRows(std::int64_t count, std::string* error);

  // Replaces the whole list with rows, results included, in one transaction:
  // for bringing the file in line with the window after writes had failed.
  // The attempts kept for a place stay where its row is the same line as
  // before; the others go.
  bool ReplaceRows(std::span<const StoreRow> rows, std::string* error);

  // Puts each row at its place, every column, in one transaction committed
  // before returning, and makes a row's link its DOI's last result (mirror =
  // its host); O(log n) a row. A place past the end extends the list. Each
  // row's attempts are added to those kept for its place, of which the
  // newest kKeptAttemptsPerRow stay.
  bool PutRows(std::span<const PlacedRow> rows, std::string* error);

  // Removes the rows at these 0-based positions (with their attempts); the
  // rest keep their order and are renumbered from 0, attempts and all.
  // Positions past the end are ignored.
  bool DeleteRows(const std::set<std::int64_t>& positions, std::string* error);

  // Puts rows back between the others, each at its place (ascending; a place
  // counts in the list as it will be), the rows after it moving down one,
  // attempts and all: the undo of DeleteRows.
  bool InsertRows(std::span<const PlacedRow> rows, std::string* error);

  // The attempts kept for the row at pos, newest first.
  bool ReadAttempts(std::int64_t pos, std::vector<StoredAttempt>* attempts, std::string* error) const;

  // The files imported into the list (导入参考文献…), each with the SHA-256
  // of its bytes when it was read; a path imported again takes its new
  // digest. They stay when the rows go (Clear: its undo brings the rows
  // back) and go with a fresh start (Reset). store_imports.cpp.
  //   store.RememberImport("/home/me/refs.bib", Sha256Hex(bytes), &error);
  bool RememberImport(std::string_view path, std::string_view sha256, std::string* error);
  bool ReadImports(std::vector<StoredImport>* imports, std::string* error) const;

  // Removes every row; the per-DOI last results and the imports stay.
  bool Clear(std::string* error);

  // Removes every row, every import and every per-DOI last result (a fresh
  // start).
  bool Reset(std::string* error);

  // The reason of the last failed write; empty once a write has succeeded.
  const std::string& LastWriteError() const { return lastWriteError_; }

  // The file's path, as given to OpenStore.
  const std::string& Path() const { return path_; }

  // When the store goes, its file is left as it is now: what the write-ahead
  // log holds is not written into it. For a file about to be moved aside
  // (FileCheck::kBeside found it damaged), which goes with its log.
  void CloseUnchanged();

 private:
  friend StoreOpening OpenStore(StoreLock lock, FileCheck check);
  struct Statements;
  Store(std::string path, std::unique_ptr<SQLite::Database> db, std::int64_t rowCount, int lockFd, bool readOnly,
        int schemaVersion);

  // Runs write inside one transaction; keeps LastWriteError() and *error.
  template <typename Write>
  bool Transact(Write&& write, std::string* error);
  // The same for the writes of store_imports.cpp.
  bool TransactCall(const std::function<void()>& write, std::string* error);
  // The prepared statements, made on first use and kept.
  Statements& Prepared() const;
  void PutRowNow(std::int64_t pos, const StoreRowView& row);
  void AddAttemptsNow(std::int64_t pos, std::span<const StoredAttempt> attempts);
  // Each row at its place, with its attempts.
  void PutPlacedRowsNow(std::span<const PlacedRow> rows);

  std::string path_;
  std::unique_ptr<SQLite::Database> db_;
  mutable std::unique_ptr<Statements> statements_;
  std::int64_t rowCount_ = 0;
  int lockFd_ = -1;
  bool readOnly_ = false;
  int schemaVersion_ = kStoreSchemaVersion;
  std::string lastWriteError_;
};
