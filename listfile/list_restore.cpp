#include "listfile/list_restore.h"

#include <chrono>
#include <future>
#include <new>
#include <string>
#include <utility>

#include "listfile/row_store.h"

ListRestore::ListRestore(StoreLock lock, StoreThread::WriteReport report, Events events)
    : report_(std::move(report)),
      events_(std::move(events)),
      thread_([this, lock = std::move(lock)]() mutable { Work(std::move(lock)); }) {}

ListRestore::~ListRestore() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // A check of a long file is not waited out: nothing it finds is wanted.
    if (check_ != nullptr) check_->Abandon();
  }
  changed_.notify_all();
  thread_.join();
}

void ListRestore::BatchTaken() {
  {
    const std::lock_guard lock(mutex_);
    --batchesOut_;
  }
  changed_.notify_all();
}

bool ListRestore::HandOver(std::vector<HarvestRow>&& batch) {
  {
    // A few out at most: the taker has some to append while the next is on
    // its way (on a loaded machine the two threads do not always run at
    // once), and a taker that falls behind holds this thread, not a queue
    // of all the batches.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || batchesOut_ < kRestoreBatchesAhead; });
    if (stopping_) return false;
    ++batchesOut_;
  }
  events_.rows(std::move(batch));
  return true;
}

void ListRestore::Work(StoreLock lock) {
  const std::string holder = lock.name();
  RestoredList end{.opening = OpenListStore(std::move(lock), {.check = FileCheck::kBeside, .report = report_}),
                   .readError = {},
                   .rows = 0};
  Read read = Read::kDone;
  try {
    read = ReadRows(end);
    if (read == Read::kDamaged) {
      // Opened again, checked first this time: the file is moved aside as it
      // was, log and all, and the list starts empty.
      const std::string path = end.opening.store->Path();
      end.opening.store->CloseUnchanged();
      end.opening.store.reset();
      end = RestoredList{.opening = OpenListStore(LockStore(path, holder), {.report = report_}), .readError = {}, .rows = 0};
      read = ReadRows(end);
    }
  } catch (const std::bad_alloc&) {
    // The rows handed over stand, as after damage further in: the file is
    // left as it is and nothing more is read.
    end.readError = "内存不足，只读入了 " + std::to_string(end.rows) + " 行";
    read = Read::kDone;
  }
  if (read == Read::kStopped) return;
  {
    const std::lock_guard guard(mutex_);
    if (stopping_) return;
  }
  events_.ended(std::move(end));
}

ListRestore::Read ListRestore::ReadRows(RestoredList& end) {
  ListStore* store = end.opening.store.get();
  if (store == nullptr) return Read::kDone;
  WholeFileCheck* check = end.opening.wholeCheck.get();
  {
    const std::lock_guard lock(mutex_);
    check_ = check;
    if (stopping_ && check != nullptr) check->Abandon();
  }
  const Read read = ReadAndHandOver(end, store, check);
  const std::lock_guard lock(mutex_);
  check_ = nullptr;
  return read;
}

ListRestore::Read ListRestore::ReadAndHandOver(RestoredList& end, ListStore* store, WholeFileCheck* check) {
  const auto count = static_cast<std::size_t>(store->RowCount());
  std::vector<HarvestRow> room = RoomForRows(count);
  // Read before the check has passed: kept here, handed over once it has.
  std::vector<std::vector<HarvestRow>> held;
  bool checked = check == nullptr;
  bool damaged = false;
  bool going = true;
  const auto handOver = [&](std::vector<HarvestRow>&& batch) {
    end.rows += static_cast<std::int64_t>(batch.size());
    going = HandOver(std::move(batch));
  };
  // Opens the gate once the check has passed (waiting for it when asked):
  // the count and the room first, then what was held.
  const auto passed = [&](bool wait) {
    if (checked) return true;
    switch (wait ? check->Wait() : check->Look()) {
      case WholeFileCheck::Verdict::kRunning:
        return false;
      case WholeFileCheck::Verdict::kAbandoned:
        going = false;
        return false;
      case WholeFileCheck::Verdict::kDamaged:
        damaged = true;
        return false;
      case WholeFileCheck::Verdict::kSound:
        break;
    }
    checked = true;
    events_.opened(static_cast<std::int64_t>(count), std::move(room));
    for (std::vector<HarvestRow>& batch : held) {
      if (going) handOver(std::move(batch));
    }
    held.clear();
    return true;
  };
  if (checked) events_.opened(static_cast<std::int64_t>(count), std::move(room));

  std::vector<HarvestRow> batch;
  batch.reserve(kRestoreBatchRows);
  const bool read = store->ReadRowsWhile(
      [&](const StoreRowView& row) {
        batch.push_back(RowFromStored(row));
        if (batch.size() < kRestoreBatchRows) return true;
        if (passed(false)) {
          handOver(std::move(batch));
        } else if (!damaged) {
          held.push_back(std::move(batch));
          const std::lock_guard lock(mutex_);
          going = !stopping_;
        }
        batch = {};
        batch.reserve(kRestoreBatchRows);
        return going && !damaged;
      },
      &end.readError);
  // A read that failed may have failed on the damage the check finds.
  if (!damaged && going) passed(true);
  if (damaged) return Read::kDamaged;
  if (!going) return Read::kStopped;
  if (!batch.empty()) {
    handOver(std::move(batch));
    if (!going) return Read::kStopped;
  }
  if (read) end.readError.clear();
  return Read::kDone;
}
