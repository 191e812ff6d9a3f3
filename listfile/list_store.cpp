#include "listfile/list_store.h"

#include <algorithm>
#include <utility>

#include "listfile/row_store.h"

std::string InUseMessage(std::string_view folder, long heldBy, std::string_view holder) {
  std::string who = holder == kCollectHolder ? "collect 命令，"
                    : holder == kWindowHolder ? "窗口，"
                                              : "";
  who += "pid " + (heldBy > 0 ? std::to_string(heldBy) : std::string("未知"));
  return "另一个 doi-harvest 正在使用 " + std::string(folder) + "（" + who + "）";
}

ListStoreOpening OpenListStore(const std::string& path, ListStoreOptions options) {
  return OpenListStore(LockStore(path, options.holder), std::move(options));
}

ListStoreOpening OpenListStore(StoreLock lock, ListStoreOptions options) {
  StoreOpening opening = OpenStore(std::move(lock), options.check);
  ListStoreOpening result{.store = nullptr,
                          .heldBy = opening.heldBy,
                          .holder = std::move(opening.holder),
                          .error = std::move(opening.error),
                          .readOnlyReason = std::move(opening.readOnlyReason),
                          .movedAsideTo = std::move(opening.movedAsideTo),
                          .movedReason = std::move(opening.movedReason),
                          .wholeCheck = nullptr};
  if (!opening.store) return result;
  if (opening.wholeCheckLeft) result.wholeCheck = std::make_unique<WholeFileCheck>(opening.store->Path());
  result.store = std::make_unique<ListStore>(std::move(opening.store), std::move(options.report));
  return result;
}

ListStore::ListStore(std::unique_ptr<Store> store, StoreThread::WriteReport report)
    : path_(store->Path()), readOnly_(store->readOnly()) {
  thread_ = std::make_unique<StoreThread>(std::move(store), std::move(report));
}

ListStore::~ListStore() {
  Flush();
  thread_.reset();
}

std::int64_t ListStore::RowCount() {
  Flush();
  std::int64_t count = 0;
  thread_->Run([&count](Store& store) { count = store.RowCount(); });
  return count;
}

bool ListStore::ReadRowsWhile(const std::function<bool(const StoreRowView&)>& take, std::string* error) {
  bool read = false;
  thread_->Run([&](Store& store) { read = store.ReadRowsWhile(take, error); });
  return read;
}

bool ListStore::Restore(HarvestList* list, std::string* error, std::int64_t first) {
  bool read = false;
  std::string why;
  // A read, not a write: the report is not told.
  thread_->Run([&](Store& store) {
    ReserveRows(*list, static_cast<std::size_t>(std::max<std::int64_t>(store.RowCount() - first, 0)));
    read = store.ReadRows([list](const StoreRowView& row) { list->rows.push_back(RowFromStored(row)); }, &why, first);
  });
  if (error) *error = why;
  return read;
}

void ListStore::CloseUnchanged() {
  thread_->Run([](Store& store) { store.CloseUnchanged(); });
}

bool ListStore::Merge(std::int64_t first, std::vector<std::string>&& lines, std::vector<std::string>&& sources,
                      std::vector<HarvestRow>* rows, std::string* error) {
  rows->clear();
  rows->reserve(lines.size());
  const StoredResult found = FoundEarlierResult();
  const auto take = [rows](std::size_t, const StoreRowView& row) { rows->push_back(RowFromStored(row)); };
  std::string readError;
  const bool written = thread_->Write(
      [&](Store& store, std::string* why) {
        if (store.MergeRows(first, lines, sources, found, take, !store.readOnly(), why)) return true;
        // What the file holds still counts; only this batch is not in it.
        rows->clear();
        readError = *why;
        if (!store.readOnly()) store.MergeRows(first, lines, sources, found, take, false, &readError);
        return false;
      },
      error);
  // Rows not as the file holds them would have a job ask again, and write
  // over, answers it keeps there: none are given.
  if (rows->size() != lines.size()) {
    rows->clear();
    if (error) *error = readError;
  }
  return written;
}

bool ListStore::Truncate(std::int64_t count, std::string* error) {
  return thread_->Write([count](Store& store, std::string* why) { return store.TruncateRows(count, why); }, error);
}

bool ListStore::Reset(std::string* error) {
  taken_.clear();
  return thread_->Write([](Store& store, std::string* why) { return store.Reset(why); }, error);
}

bool ListStore::PutRows(std::vector<PlacedRow> rows, std::string* error) {
  return thread_->Write([&rows](Store& store, std::string* why) { return store.PutRows(rows, why); }, error);
}

void ListStore::Take(std::vector<std::string>&& dois, std::vector<std::string>&& sources) {
  if (dois.empty()) return;
  // Every batch's sources line up with its DOIs, so that the batches of one
  // Flush can be joined.
  sources.resize(sources.empty() ? 0 : dois.size());
  taken_.push_back({std::move(dois), std::move(sources)});
}

void ListStore::Flush() {
  if (taken_.empty()) return;
  thread_->Post([batches = std::move(taken_)](Store& store, std::string* error) mutable {
    std::size_t count = 0;
    bool anySource = false;
    for (const auto& batch : batches) {
      count += batch.dois.size();
      anySource = anySource || !batch.sources.empty();
    }
    std::vector<std::string> rows;
    std::vector<std::string> sources;
    rows.reserve(count);
    if (anySource) sources.reserve(count);
    for (auto& batch : batches) {
      for (std::string& row : batch.dois) rows.push_back(std::move(row));
      if (anySource) sources.resize(rows.size() - batch.dois.size());
      for (std::string& source : batch.sources) sources.push_back(std::move(source));
      if (anySource) sources.resize(rows.size());
      batch = {};
    }
    return store.AppendRows(rows, error, sources);
  });
  taken_.clear();
}

void ListStore::RememberImport(std::string path, std::string sha256) {
  Post([path = std::move(path), sha256 = std::move(sha256)](Store& store, std::string* error) {
    return store.RememberImport(path, sha256, error);
  });
}

bool ListStore::ReadImports(std::vector<StoredImport>* imports, std::string* error) {
  bool read = false;
  std::string why;
  thread_->Run([&](Store& store) { read = store.ReadImports(imports, &why); });
  if (error) *error = why;
  return read;
}

void ListStore::Post(StoreThread::WriteFunction write) {
  Flush();
  thread_->Post(std::move(write));
}

void ListStore::Delete(std::vector<int> ascending) {
  Post([rows = std::move(ascending)](Store& store, std::string* error) {
    return store.DeleteRows(std::set<std::int64_t>(rows.begin(), rows.end()), error);
  });
}

void ListStore::Insert(std::vector<PlacedRow> ascending) {
  Post([rows = std::move(ascending)](Store& store, std::string* error) { return store.InsertRows(rows, error); });
}

void ListStore::ReadAttempts(std::int64_t pos,
                             std::function<void(std::vector<Attempt>, const std::string& error)> done) {
  Flush();
  thread_->PostRead([pos, done = std::move(done)](const Store& store) {
    std::vector<StoredAttempt> stored;
    std::string error;
    store.ReadAttempts(pos, &stored, &error);
    std::vector<Attempt> attempts;
    attempts.reserve(stored.size());
    for (const StoredAttempt& attempt : stored) attempts.push_back(AttemptFromStored(attempt));
    done(std::move(attempts), error);
  });
}

void ListStore::Clear() {
  taken_.clear();
  Post([](Store& store, std::string* error) { return store.Clear(error); });
}

void ListStore::Replace(std::vector<StoreRow> rows) {
  // The whole list is in rows: what was taken is in it already.
  taken_.clear();
  thread_->Post([rows = std::move(rows)](Store& store, std::string* error) { return store.ReplaceRows(rows, error); });
}

