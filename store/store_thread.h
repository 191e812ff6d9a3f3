// A store written on a thread of its own, so that a long write (an intake of
// a million rows) never holds up the thread that asks for it.
//
// Writes run one at a time in the order they were asked for. Post returns at
// once; Write waits until its write has been committed (or has failed) and
// returns its result, for callers that must not go on before the write is
// safe, like a run before its pause. What a write or a read throws (a want
// of memory) is thrown again by Write or Run on the caller's thread; a
// posted write that runs out of memory is reported as failed ("内存不足").
//
//   StoreThread thread(std::move(store), [](const std::string& error) { ShowWarning(error); });
//   thread.Post([dois](Store& s, std::string* e) { return s.AppendRows(dois, e); });
//   bool ok = thread.Write([&](Store& s, std::string* e) { return s.SetRowResult(7, result, e); });
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/store.h"

class StoreThread {
 public:
  using WriteFunction = std::function<bool(Store& store, std::string* error)>;
  // Told on the store's thread after every write: "" when it succeeded,
  // else why it failed.
  using WriteReport = std::function<void(const std::string& error)>;

  StoreThread(std::unique_ptr<Store> store, WriteReport report);
  // Runs every write asked for so far, then ends the thread.
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Queues write and returns at once.
  void Post(WriteFunction write);
  // Queues write and waits until it has run; its result, and why it failed
  // in *error when not null.
  bool Write(WriteFunction write, std::string* error = nullptr);
  // Queues work that writes nothing (a read) and waits until it has run;
  // the report is not told.
  void Run(const std::function<void(Store& store)>& work);
  // Queues work that writes nothing and returns at once: a read whose
  // answer work hands on itself, from the store's thread.
  void PostRead(std::function<void(const Store& store)> work);

 private:
  void Loop();

  std::unique_ptr<Store> store_;
  const WriteReport report_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool ending_ = false;
  std::thread thread_;
};
