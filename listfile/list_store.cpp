#include "listfile/list_store.h"

#include <utility>

#include "listfile/row_store.h"

ListStoreOpening OpenListStore(const std::string& path, ListStoreOptions options) {
  return OpenListStore(LockStore(path), std::move(options));
}

ListStoreOpening OpenListStore(StoreLock lock, ListStoreOptions options) {
  StoreOpening opening = OpenStore(std::move(lock), options.check);
  ListStoreOpening result{.store = nullptr,
                          .heldBy = opening.heldBy,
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
  // A read, not a write: the report is not told.
  thread_->Run([&](Store& store) { read = store.ReadRowsWhile(take, error); });
  return read;
}

void ListStore::CloseUnchanged() {
  thread_->Run([](Store& store) { store.CloseUnchanged(); });
}

bool ListStore::Merge(std::int64_t first, std::vector<std::string>&& lines, std::vector<HarvestRow>* rows,
                      std::string* error) {
  rows->clear();
  rows->reserve(lines.size());
  const StoredResult found = FoundEarlierResult();
  const auto take = [rows](std::size_t, const StoreRowView& row) { rows->push_back(RowFromStored(row)); };
  const bool written = thread_->Write(
      [&](Store& store, std::string* why) {
        if (store.MergeRows(first, lines, found, take, !store.readOnly(), why)) return true;
        // What the file holds still counts; only this batch is not in it.
        rows->clear();
        std::string readError;
        if (!store.readOnly()) store.MergeRows(first, lines, found, take, false, &readError);
        return false;
      },
      error);
  if (rows->size() != lines.size()) {
    rows->clear();
    for (std::string& line : lines) rows->emplace_back(std::move(line));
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

void ListStore::Take(std::vector<std::string>&& dois) {
  if (!dois.empty()) taken_.push_back(std::move(dois));
}

void ListStore::Flush() {
  if (taken_.empty()) return;
  thread_->Post([batches = std::move(taken_)](Store& store, std::string* error) mutable {
    std::size_t count = 0;
    for (const auto& batch : batches) count += batch.size();
    std::vector<std::string> rows;
    rows.reserve(count);
    for (auto& batch : batches) {
      for (std::string& row : batch) rows.push_back(std::move(row));
      batch = {};
    }
    return store.AppendRows(rows, error);
  });
  taken_.clear();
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

void ListStore::Clear() {
  taken_.clear();
  Post([](Store& store, std::string* error) { return store.Clear(error); });
}

void ListStore::Replace(std::vector<StoreRow> rows) {
  // The whole list is in rows: what was taken is in it already.
  taken_.clear();
  thread_->Post([rows = std::move(rows)](Store& store, std::string* error) { return store.ReplaceRows(rows, error); });
}

