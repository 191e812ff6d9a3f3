// The list's file as the window and the batch command use it: one routine
// that opens it (OpenListStore), one owner (the store's lock), one thread
// that does every write in the order asked, and the one mapping of a row to
// its stored form (listfile/row_store.h).
//
// Writes the caller must see done before going on (a row's result before
// the pause after it) wait for their commit; the rest (rows taken in, rows
// deleted) are queued and return at once. After every write the report is
// told, on the store's thread, "" or why it failed.
//
//   ListStoreOpening opening = OpenListStore(folder + "/doi-harvest.sqlite3", {.report = report, .holder = kCollectHolder});
//   if (opening.heldBy) Say(InUseMessage(folder, opening.heldBy, opening.holder));
//   ListStore& store = *opening.store;
//   store.Take({"10.1000/a", "10.1000/b"});            // the window's intake
//   store.PutRows({{.pos = 0, .row = StoredFormOf(row)}}, &error);   // a result, committed
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/answer.h"
#include "domain/harvest_list.h"
#include "store/store.h"
#include "store/store_thread.h"
#include "store/whole_file_check.h"

class ListStore;

// What each front end calls itself in the lock of the list file it holds
// (LockStore), so that another start can say what has the file.
inline constexpr std::string_view kCollectHolder = "collect";
inline constexpr std::string_view kWindowHolder = "window";

// What both front ends say when another process holds the list file of
// folder: "另一个 doi-harvest 正在使用 FOLDER（collect 命令，pid 1234）", "…（窗口，pid
// 1234）"; a holder that gave no name (an earlier version) is "…（pid 1234）",
// one that did not say its pid "…（pid 未知）".
std::string InUseMessage(std::string_view folder, long heldBy, std::string_view holder);

struct ListStoreOptions {
  // How much of a file found there is checked before it is used: every page
  // first (the batch command), or only its schema, the rest by a check that
  // runs beside the first reads (the window: ListRestore), given in the
  // opening's wholeCheck.
  FileCheck check = FileCheck::kFirst;
  // Told after every write from then on, on the store's thread.
  StoreThread::WriteReport report = {};
  // What the front end calls itself in the lock (kCollectHolder,
  // kWindowHolder), when OpenListStore takes it.
  std::string_view holder = {};
};

struct ListStoreOpening {
  // Null when no file can be used: another process holds it (heldBy is its
  // pid, -1 when it did not say, holder what it calls itself), or it cannot
  // be opened (error says why).
  std::unique_ptr<ListStore> store;
  long heldBy = 0;
  std::string holder;
  std::string error;
  // The file can be read but not written: its rows stand, nothing is
  // written; why.
  std::string readOnlyReason;
  // A file that could not be used was moved aside (OpenStore).
  std::string movedAsideTo;
  std::string movedReason;
  // FileCheck::kBeside with a file there: its check of every page, running.
  // Nothing read from the store counts before it has passed; when it fails,
  // the store is closed unchanged (CloseUnchanged) and the file opened again
  // with FileCheck::kFirst, which moves it aside.
  std::unique_ptr<WholeFileCheck> wholeCheck;
};

// Opens the store at path (OpenStore, which takes its lock, naming
// options.holder) and starts its thread. The window takes the lock first
// (LockStore), to know at once whether another process holds the file, and
// opens with it on a thread of its own.
ListStoreOpening OpenListStore(const std::string& path, ListStoreOptions options = {});
ListStoreOpening OpenListStore(StoreLock lock, ListStoreOptions options = {});

class ListStore {
 public:
  ListStore(std::unique_ptr<Store> store, StoreThread::WriteReport report);
  // Every write asked for is done first.
  ~ListStore();
  ListStore(const ListStore&) = delete;
  ListStore& operator=(const ListStore&) = delete;

  bool readOnly() const { return readOnly_; }
  const std::string& Path() const { return path_; }

  // Every row of the file from place first on, in order, through the one
  // mapping, appended to *list. Waits for the read. false with *error when
  // the file could not be read whole; the rows read before the failure stay
  // in *list.
  bool Restore(HarvestList* list, std::string* error, std::int64_t first = 0);
  // Rows in the list now. Waits for the writes asked for before.
  std::int64_t RowCount();
  // Hands every row of the file to take, in order, as Store::ReadRowsWhile:
  // on the store's thread, while the caller waits.
  bool ReadRowsWhile(const std::function<bool(const StoreRowView&)>& take, std::string* error);
  // The file is left as it is when the store closes (Store::CloseUnchanged).
  void CloseUnchanged();

  // The next lines of a list, for the rows from place first on (MergeRows):
  // the row at each place as the file has it for that line, written when
  // the line is new there (a read-only store only reads). Waits. When the
  // write fails the rows are still given (as the file had them) and the
  // result is false with *error; when even the read fails *rows is left
  // empty (what the file holds at those places is not known, and must not
  // be written over) and *error says why.
  // sources, when not empty, gives each new row its source.
  bool Merge(std::int64_t first, std::vector<std::string>&& lines, std::vector<std::string>&& sources,
             std::vector<HarvestRow>* rows, std::string* error);
  // The list ends at count rows: rows from there on are removed. Waits.
  bool Truncate(std::int64_t count, std::string* error);
  // Forgets every row and every DOI's last link. Waits.
  bool Reset(std::string* error);

  // A file imported into the list (Store::RememberImport), written with the
  // next edit; returns at once, from the window's thread. The files the list
  // file holds, from any thread: waits for the store's thread, not for the
  // rows taken and not yet written.
  void RememberImport(std::string path, std::string sha256);
  bool ReadImports(std::vector<StoredImport>* imports, std::string* error);

  // Puts rows at their places (PutRows), committed before it returns.
  bool PutRows(std::vector<PlacedRow> rows, std::string* error);

  // The window's edits, all from its thread. Rows appended to the list:
  // written after the rows taken before, in one transaction with the next
  // edit or Flush, each with its source from sources (none when empty).
  // Returns at once.
  void Take(std::vector<std::string>&& dois, std::vector<std::string>&& sources = {});
  // Writes the rows taken so far. Returns at once.
  void Flush();
  // Removes the rows at these places (ascending), every row (Clear), or
  // puts rows in place of every row there is (Replace). Return at once.
  void Delete(std::vector<int> ascending);
  // Puts rows back at their places (Store::InsertRows): the undo of Delete.
  // Returns at once.
  void Insert(std::vector<PlacedRow> ascending);
  // Reads the attempts kept for the row at pos (newest first) after every
  // write asked for so far, and hands them to done on the store's thread,
  // with "" or why the read failed. Returns at once.
  void ReadAttempts(std::int64_t pos, std::function<void(std::vector<Attempt>, const std::string& error)> done);
  void Clear();
  void Replace(std::vector<StoreRow> rows);

 private:
  void Post(StoreThread::WriteFunction write);

  const std::string path_;
  const bool readOnly_;
  struct Taken {
    std::vector<std::string> dois;
    std::vector<std::string> sources;
  };
  std::vector<Taken> taken_;
  std::unique_ptr<StoreThread> thread_;  // last: its writes use the rest
};
