/*
 * Reads a stored list on its own thread, started by the constructor, and passes its rows to the
 * events in batches of kRestoreBatchRows: events_.opened first with the row count, then
 * events_.rows once per batch, then events_.ended with the opening, the row total and any read
 * error. HandOver blocks the thread while two batches are out, and each BatchTaken call frees one.
 * The destructor sets stopping_, wakes any wait and joins, so a pending HandOver returns false and
 * ended is not sent.
 */
#include "harvest/list_restore.h"

#include <utility>

#include "harvest/row_store.h"

// The lock moves into the thread, which passes it to OpenStore; the constructor does not wait for
// the store to open.
ListRestore::ListRestore(StoreLock lock, Events events)
    : events_(std::move(events)), thread_([this, lock = std::move(lock)]() mutable { Work(std::move(lock)); }) {}

ListRestore::~ListRestore() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ListRestore::BatchTaken() {
  {
    const std::lock_guard lock(mutex_);
    // Call once for each batch delivered through events_.rows, or HandOver's count of two drifts.
    --batchesOut_;
  }
  changed_.notify_all();
}

bool ListRestore::HandOver(std::vector<HarvestRow>&& batch) {
  {
    // Two out at most: the taker has one to append while the next is on its
    // way, and a taker that falls behind holds this thread, not a queue of
    // batches.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || batchesOut_ < 2; });
    // Stopping wins over a free slot: the batch is dropped and the caller ends the read.
    if (stopping_) return false;
    ++batchesOut_;
  }
  events_.rows(std::move(batch));
  return true;
}

void ListRestore::Work(StoreLock lock) {
  RestoredList end{.opening = OpenStore(std::move(lock)), .readError = {}, .rows = 0};
  Store* store = end.opening.store.get();
  if (store != nullptr) {
    events_.opened(store->RowCount(), RoomForRows(static_cast<std::size_t>(store->RowCount())));
    std::vector<HarvestRow> batch;
    batch.reserve(kRestoreBatchRows);
    bool going = true;
    const bool read = store->ReadRowsWhile(
        [&](const StoreRowView& row) {
          batch.push_back(RowFromStored(row));
          if (batch.size() < kRestoreBatchRows) return true;
          end.rows += static_cast<std::int64_t>(batch.size());
          // A false from HandOver is returned from the callback and ends ReadRowsWhile.
          going = HandOver(std::move(batch));
          // The moved-from batch is reset and reserved again so the next one fills without
          // growing.
          batch = {};
          batch.reserve(kRestoreBatchRows);
          return going;
        },
        &end.readError);
    // A stop during the read returns without ended.
    if (!going) return;
    if (!batch.empty()) {
      end.rows += static_cast<std::int64_t>(batch.size());
      if (!HandOver(std::move(batch))) return;
    }
    // A read that finished drops any error text it left.
    if (read) end.readError.clear();
  }
  {
    const std::lock_guard guard(mutex_);
    // Once the destructor has begun, ended is not sent.
    if (stopping_) return;
  }
  events_.ended(std::move(end));
}
