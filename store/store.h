// The list's own file: its rows in order with each row's result, and per DOI
// the last link a mirror gave, kept in one SQLite file so that nothing a run
// found is lost to a crash, a kill or a power cut.
//
// Every write is one transaction, committed (synchronous=FULL, WAL journal)
// before the call returns: once SetRowResult has returned true, the result
// survives a power cut. Bytes stay bytes: DOIs, links, reasons and hosts are
// stored as BLOBs and come back exactly, NUL and invalid UTF-8 included.
//
// Nothing throws across this interface. A failing call returns false (or an
// empty optional) and says why in *error when error is not null; the store
// also keeps the reason of its last failed write in LastWriteError() until a
// write succeeds again, so the window can keep its warning up meanwhile.
//
//   StoreOpening opening = OpenStore(dataFolder + "/doi-harvest.sqlite3");
//   if (!opening.store) ShowWarning(opening.error);            // work in memory
//   else if (!opening.movedAsideTo.empty()) Say(opening.movedReason);
//   std::string error;
//   std::optional<std::vector<StoreRow>> rows = opening.store->LoadRows(&error);
//   opening.store->AppendRows(dois, &error);                    // one intake
//   opening.store->SetRowResult(7, {.link = link, .outcome = 1, .host = host, .timeMs = now}, &error);
//
// A store belongs to one thread at a time; it is not for concurrent calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

// What a visit of a row gave. outcome 0 means "not visited"; the other codes
// belong to the caller and are kept as they are. timeMs: when the request was
// made, in milliseconds since 1970-01-01 UTC (0: never).
struct StoredResult {
  std::string link{};
  int outcome = 0;
  std::string reason{};
  std::string host{};
  std::int64_t timeMs = 0;
  // The URL of the page that gave the link, after its redirects.
  std::string pageUrl{};
};

// What the download of a row's link gave. outcome 0 means "not downloaded";
// the other codes belong to the caller, as for StoredResult.
struct StoredFile {
  int outcome = 0;
  std::string reason{};
  std::string name{};
};

// One row of the list: its DOI, one input line as read, and its result.
struct StoreRow {
  std::string doi{};
  StoredResult result{};
  StoredFile file{};
};

// A row as the file holds it, for ReadRows: the views are valid only during
// the call they are handed to.
struct StoreRowView {
  std::string_view doi;
  std::string_view link;
  int outcome = 0;
  std::string_view reason;
  std::string_view host;
  std::int64_t timeMs = 0;
  std::string_view pageUrl;
  int fileOutcome = 0;
  std::string_view fileReason;
  std::string_view fileName;
};

// The last link a mirror gave for a DOI.
struct LastResult {
  std::string link{};
  std::int64_t timeMs = 0;
  std::string mirror{};
  std::string pageUrl{};
};

class Store;

// What OpenStore did.
//  - store is null when the file cannot be opened or written (a folder that
//    cannot be made, a path under a regular file, no permission, disk full):
//    error says why, and the caller works on in memory.
//  - movedAsideTo is set when the file found was corrupt or made by a newer
//    version of the program: it was renamed to movedAsideTo (path with the
//    local date and time appended, never deleted), movedReason says why, and
//    store is a new empty one at path.
struct StoreOpening {
  std::unique_ptr<Store> store;
  std::string error;
  std::string movedAsideTo;
  std::string movedReason;
};

// Opens the store at path, creating it (and its folder) when missing and
// bringing an older schema up to date.
//   OpenStore("/home/u/.local/share/doi-harvest/doi-harvest.sqlite3")
StoreOpening OpenStore(const std::string& path);

// The file's name in the folder that holds it (the window's data folder,
// the batch command's output folder).
inline constexpr std::string_view kListFileName = "doi-harvest.sqlite3";

// The schema version this program writes (PRAGMA user_version).
inline constexpr int kStoreSchemaVersion = 2;

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Number of rows in the list; kept by the store, no query.
  std::int64_t RowCount() const { return rowCount_; }

  // Every row in list order. ReadRows hands each row to take as views into
  // the file's pages, so a caller with rows of its own builds them once and
  // nothing is held twice; LoadRows builds StoreRows. Opening reads only the
  // file's head, so damage further in is reported here, with SQLite's reason
  // ("database disk image is malformed").
  //   store.ReadRows([&](const StoreRowView& row) { model.Add(row.doi, row.link); }, &error);
  std::optional<std::vector<StoreRow>> LoadRows(std::string* error) const;
  bool ReadRows(const std::function<void(const StoreRowView&)>& take, std::string* error) const;

  // Appends one row per DOI after the last one, not visited, in one
  // transaction (one intake). AppendRows({"10.1/a", "10.1/b"}, &error)
  bool AppendRows(std::span<const std::string> dois, std::string* error);

  // Replaces the whole list with rows, results included, in one transaction:
  // for bringing the file in line with the window after writes had failed.
  bool ReplaceRows(std::span<const StoreRow> rows, std::string* error);

  // Removes the rows at these 0-based positions; the rest keep their order
  // and are renumbered from 0. Positions past the end are ignored.
  bool DeleteRows(const std::set<std::int64_t>& positions, std::string* error);

  // Removes every row; the per-DOI last results stay.
  bool Clear(std::string* error);

  // Removes every row and every per-DOI last result (a fresh start).
  bool Reset(std::string* error);

  // Sets the result of the row at 0-based index and, when result.link is not
  // empty, makes it the DOI's last result (mirror = result.host), all in one
  // transaction committed before returning; O(log n). The status text shown
  // while a row is requested ("正在获取中") is not a link: such a result is
  // refused and nothing is written.
  bool SetRowResult(std::int64_t index, const StoredResult& result, std::string* error);

  // Sets what the download of the row at 0-based index gave, committed
  // before returning. A file noted as in flight when the process died is
  // fetched again by the next download, as any file not in the folder is.
  bool SetRowFile(std::int64_t index, const StoredFile& file, std::string* error);

  // The DOI's last result with a link, or nothing (error, when given, is left
  // empty when the DOI simply has none). LookupLink("10.1/a", &error)->link
  std::optional<LastResult> LookupLink(std::string_view doi, std::string* error) const;

  // The reason of the last failed write; empty once a write has succeeded.
  const std::string& LastWriteError() const { return lastWriteError_; }

  // The file's path, as given to OpenStore.
  const std::string& Path() const { return path_; }

 private:
  friend StoreOpening OpenStore(const std::string& path);
  Store(std::string path, std::unique_ptr<SQLite::Database> db, std::int64_t rowCount);

  // Whether the list has a row at index; else false and *error says so.
  bool HasRow(std::int64_t index, std::string* error) const;

  // Runs write inside one transaction; keeps LastWriteError() and *error.
  template <typename Write>
  bool Transact(Write&& write, std::string* error);

  std::string path_;
  std::unique_ptr<SQLite::Database> db_;
  std::int64_t rowCount_ = 0;
  std::string lastWriteError_;
};
