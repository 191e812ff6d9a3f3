/*
 * Reads queued sources one at a time on a single worker thread, in the order they were added. The
 * reader depends on whether import and bytes are set. Each batch goes out through deliver only
 * after WaitForTaken, which sets batchOut_, and the next batch waits until BatchTaken clears it.
 * The destructor sets ending_ so every wait returns false and the worker leaves without further
 * events.
 */
#include "engine/intake_queue.h"

#include "engine/write_back.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

// thread_ is declared last, so the worker starts only after the mutex, flags and queue exist.
IntakeQueue::IntakeQueue(Events events) : events_(std::move(events)), thread_([this] { Work(); }) {}

IntakeQueue::~IntakeQueue() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    // Clearing here drops sources not yet started, so no finished event comes for them.
    queued_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

IntakeQueue::Id IntakeQueue::Add(IntakeSource source) {
  Id id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++lastId_;
    queued_.emplace_back(id, std::move(source));
  }
  changed_.notify_all();
  return id;
}

void IntakeQueue::BatchTaken() {
  {
    std::lock_guard lock(mutex_);
    batchOut_ = false;
  }
  changed_.notify_all();
}

bool IntakeQueue::busy() const {
  std::lock_guard lock(mutex_);
  return reading_ || !queued_.empty();
}

bool IntakeQueue::WaitForTaken() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ending_ || !batchOut_; });
  if (ending_) return false;
  // Claiming the slot before deliver runs makes the next batch wait for BatchTaken.
  batchOut_ = true;
  return true;
}

void IntakeQueue::Work() {
  for (;;) {
    std::pair<Id, IntakeSource> next;
    {
      std::unique_lock lock(mutex_);
      // Cleared under the lock before waiting, so busy() turns false once the queue is empty and
      // no source is being read.
      reading_ = false;
      changed_.wait(lock, [this] { return ending_ || !queued_.empty(); });
      if (ending_) return;
      next = std::move(queued_.front());
      queued_.pop_front();
      reading_ = true;
    }
    auto& [id, source] = next;
    // A copy of the binding: clang 14 cannot capture a structured binding.
    const auto handOverFound = [this, id = id](TextList&& lines, TextList&& sources) {
      if (!WaitForTaken()) return false;
      events_.deliver(id, std::move(lines), std::move(sources));
      return true;
    };
    const auto handOver = [&handOverFound](TextList&& lines) { return handOverFound(std::move(lines), {}); };
    const auto expect = [this, id = id](std::size_t lines) {
      if (events_.expect) events_.expect(id, lines);
    };
    std::string error;
    ListNotes notes;
    try {
      if (source.import && source.bytes) {
        source.import->TakeBytes(*source.bytes, handOverFound);
      } else if (source.import) {
        // The hash is taken only when the whole file was read, so sha256 stays "" after a failed
        // read.
        if (source.import->TakeFile(source.path, handOverFound, &error)) source.sha256 = FileSha256(source.path);
      } else if (source.bytes) {
        SplitDoiBytes(*source.bytes, handOver, expect, &notes);
      } else {
        ReadDoiFile(source.path, handOver, &error, expect, &notes);
      }
    } catch (const std::bad_alloc&) {
      // The batches delivered stand; the rest of the source is not read.
      error = "内存不足，只读入了一部分";
    }
    // After the last batch is taken, so the report follows the rows.
    if (!WaitForTaken()) return;
    // finished is not a batch that the list acknowledges, so the worker clears the slot itself and
    // the next source's first batch does not wait.
    BatchTaken();
    events_.finished(id, source, error, notes);
  }
}
