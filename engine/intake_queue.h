// DOI lists taken in on a thread of their own, one after another.
//
// Reading and cutting a large file takes long; the list's thread (the
// window's) should only append finished batches of lines. The queue reads
// each source in the order added and hands its lines over batch by batch;
// the next batch is read only once the list's thread has taken the last one,
// so at most one batch is in flight and memory stays at the rows' own size.
//
//   IntakeQueue queue({
//       .deliver = [&](IntakeQueue::Id id, TextList&& lines, TextList&& sources) { post to the list's thread: append, then queue.BatchTaken(); },
//       .finished = [&](IntakeQueue::Id id, const IntakeSource& source, const std::string& error,
//                       const ListNotes& notes) { post: report },
//   });
//   queue.Add({.path = "dois.txt"});
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "domain/doi_import.h"
#include "domain/intake.h"
#include "runtime/text.h"

// One list to take in: a file, or bytes at hand (the clipboard's text).
struct IntakeSource {
  std::string path = {};                  // read when bytes is not given
  std::optional<std::string> bytes = {};  // the list itself
  // Not a list but any text (a BibTeX or RIS file, a reference list) when
  // given: its rows are the DOIs found in it that this import has not taken
  // yet (domain/doi_import.h), one each. The sources of one import share it.
  std::shared_ptr<DoiImport> import = {};
  // Set by the queue before finished: the SHA-256 (hex) of an imported
  // file read whole, for writing PDF links back into a copy of it later
  // (engine/write_back.h); "" otherwise.
  std::string sha256 = {};
};

class IntakeQueue {
 public:
  using Id = std::uint64_t;
  struct Events {
    // On the queue's thread: the next lines of source id, in order, and
    // for an import each one's 来源 (empty for a list). Must pass them on
    // and return; BatchTaken() then lets the next one come.
    std::function<void(Id id, TextList&& lines, TextList&& sources)> deliver;
    // On the queue's thread, after the last batch of source id: error is
    // empty when the whole source was taken in, else the reason it was not
    // (ReadDoiFile; "内存不足，只读入了一部分" when memory ran out); notes tell
    // what the list's lines met (none for an import).
    std::function<void(Id id, const IntakeSource& source, const std::string& error, const ListNotes& notes)> finished;
    // On the queue's thread, before the first batch of source id, when
    // given: about how many lines the source gives (ReadDoiFile's judgment),
    // so the list can make room for them at once.
    std::function<void(Id id, std::size_t lines)> expect = {};
  };

  explicit IntakeQueue(Events events);
  // Drops what is still queued, stops the source being read and waits for
  // the thread; no event comes after.
  ~IntakeQueue();
  IntakeQueue(const IntakeQueue&) = delete;
  IntakeQueue& operator=(const IntakeQueue&) = delete;

  // Queues a source after those already queued; returns its id (1, 2, ...).
  Id Add(IntakeSource source);
  // The last batch delivered has been taken.
  void BatchTaken();
  // True while a source is queued or being read.
  bool busy() const;

 private:
  void Work();
  // Blocks until the last batch was taken; false when the queue is ending.
  bool WaitForTaken();

  Events events_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Id, IntakeSource>> queued_;
  Id lastId_ = 0;
  bool reading_ = false;
  bool batchOut_ = false;
  bool ending_ = false;
  std::thread thread_;  // last: starts once everything above exists
};
