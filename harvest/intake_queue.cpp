#include "harvest/intake_queue.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "harvest/doi.h"
#include "harvest/intake.h"

namespace {

// The DOIs of a text of any form, handed over as rows. The file is read by
// the list's rules (a regular file, up to its size limit); a DOI never
// spans lines, so the text is put together a line at a time.
void ExtractInto(const IntakeSource& source, const std::function<bool(TextList&&)>& handOver, std::string* error) {
  std::string text;
  if (source.bytes) {
    text = *source.bytes;
  } else {
    ReadDoiFile(
        source.path,
        [&text](TextList&& lines) {
          for (const Text& line : lines) {
            text += line;
            text += '\n';
          }
          return true;
        },
        error);
  }
  TextList dois = ExtractDois(text);
  for (std::size_t first = 0; first < dois.size(); first += kIntakeBatchLines) {
    const std::size_t end = std::min(dois.size(), first + kIntakeBatchLines);
    TextList batch(std::make_move_iterator(dois.begin() + static_cast<std::ptrdiff_t>(first)),
                   std::make_move_iterator(dois.begin() + static_cast<std::ptrdiff_t>(end)));
    if (!handOver(std::move(batch))) return;
  }
}

}  // namespace

IntakeQueue::IntakeQueue(Events events) : events_(std::move(events)), thread_([this] { Work(); }) {}

IntakeQueue::~IntakeQueue() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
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
  batchOut_ = true;
  return true;
}

void IntakeQueue::Work() {
  for (;;) {
    std::pair<Id, IntakeSource> next;
    {
      std::unique_lock lock(mutex_);
      reading_ = false;
      changed_.wait(lock, [this] { return ending_ || !queued_.empty(); });
      if (ending_) return;
      next = std::move(queued_.front());
      queued_.pop_front();
      reading_ = true;
    }
    const auto& [id, source] = next;
    // A copy of the binding: clang 14 cannot capture a structured binding.
    const auto handOver = [this, id = id](TextList&& lines) {
      if (!WaitForTaken()) return false;
      events_.deliver(id, std::move(lines));
      return true;
    };
    const auto expect = [this, id = id](std::size_t lines) {
      if (events_.expect) events_.expect(id, lines);
    };
    std::string error;
    try {
      if (source.extract) {
        ExtractInto(source, handOver, &error);
      } else if (source.bytes) {
        SplitDoiBytes(*source.bytes, handOver, expect);
      } else {
        ReadDoiFile(source.path, handOver, &error, expect);
      }
    } catch (const std::bad_alloc&) {
      // The batches delivered stand; the rest of the source is not read.
      error = "内存不足，只读入了一部分";
    }
    // After the last batch is taken, so the report follows the rows.
    if (!WaitForTaken()) return;
    BatchTaken();
    events_.finished(id, source, error);
  }
}
