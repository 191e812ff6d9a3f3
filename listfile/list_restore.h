// A list file opened and read on a thread of its own, its rows handed over
// in batches as they are read: the window shows at once and fills in while
// a long list comes back.
//
// The thread opens the store with the lock the caller took (OpenListStore
// with FileCheck::kBeside: a damaged file moved aside, the schema brought up
// to date). The check of every page runs on a second thread while the rows
// are read (two cores read a long list in the time of one); no row is
// handed over before it has passed, and a file that fails it is opened
// again, checked first, and so moved aside. Then the thread tells how many
// rows the file holds with an array already mapped for them (RoomForRows),
// reads the rows in order through the one mapping (RowFromStored) and hands
// them over at most kRestoreBatchRows at a time and at most
// kRestoreBatchesAhead batches ahead of the taker; then it hands over the
// store.
// Dropping the restore stops the reading, abandons a check still running
// and waits for the thread, which ends at once: the store it opened closes
// and its file stays as it was.
//
//   StoreLock lock = LockStore(path);
//   auto restore = std::make_unique<ListRestore>(std::move(lock), report, ListRestore::Events{
//       .opened = [&](std::int64_t rows, std::vector<HarvestRow>&& room) { post: AdoptRoom },
//       .rows = [&](std::vector<HarvestRow>&& batch) { post: append, then restore->BatchTaken(); },
//       .ended = [&](RestoredList&& end) { post: use end.opening.store }});
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domain/harvest_list.h"
#include "listfile/list_store.h"

// Rows handed over at once: appended to a shown list far below a frame.
inline constexpr std::size_t kRestoreBatchRows = 16384;
// Batches handed over and not yet taken, at most.
inline constexpr int kRestoreBatchesAhead = 4;

// What became of a restore.
struct RestoredList {
  // As OpenListStore gave it: the store (null when none could be opened,
  // error says why), a file moved aside, a store that can only be read.
  ListStoreOpening opening;
  // The rows could not all be read (damage further in than the check at
  // open saw): why. The rows handed over before stand.
  std::string readError;
  // Rows handed over.
  std::int64_t rows = 0;
};

class ListRestore {
 public:
  struct Events {
    // Once the store is open, before the first batch: how many rows it
    // holds, and an array with room for them.
    std::function<void(std::int64_t rows, std::vector<HarvestRow>&& room)> opened;
    // The next rows, in order. Must pass them on and return; BatchTaken()
    // tells that the taker has them.
    std::function<void(std::vector<HarvestRow>&& rows)> rows;
    // Last, once every row was handed over (or the reading failed, or no
    // store could be opened). Not told when the restore is dropped first.
    std::function<void(RestoredList&& end)> ended;
  };
  // Starts the thread; every event comes on it (or on the store's thread,
  // while it reads). The store handed over tells report after every write.
  ListRestore(StoreLock lock, StoreThread::WriteReport report, Events events);
  // Stops the reading, abandons the check, and waits for the thread.
  ~ListRestore();
  ListRestore(const ListRestore&) = delete;
  ListRestore& operator=(const ListRestore&) = delete;

  // A batch handed over has been taken.
  void BatchTaken();

 private:
  enum class Read { kDone, kStopped, kDamaged };

  void Work(StoreLock lock);
  // Reads the rows of end's store and hands them over; with its whole check,
  // not before it has passed (kDamaged, nothing handed over, when it fails).
  // The check can be abandoned meanwhile.
  Read ReadRows(RestoredList& end);
  Read ReadAndHandOver(RestoredList& end, ListStore* store, WholeFileCheck* check);
  // Hands batch over once fewer than kRestoreBatchesAhead are out; false
  // when stopped.
  bool HandOver(std::vector<HarvestRow>&& batch);

  const StoreThread::WriteReport report_;
  Events events_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int batchesOut_ = 0;
  bool stopping_ = false;
  // The check under way, for the destructor to abandon.
  WholeFileCheck* check_ = nullptr;
  std::thread thread_;  // last: starts once everything above exists
};
