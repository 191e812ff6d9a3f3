/*
 * Runs every Store call on one worker thread. Post, Write, Run and PostRead each wrap their work
 * in a closure, push it on queue_ under mutex_ and wake Loop, which pops the closures and runs
 * them one at a time in queue order. Write and Run wait on a promise that their closure sets, so
 * they can capture the caller's locals by reference. Post and PostRead move their function into
 * the closure instead. The destructor sets ending_ and joins, and Loop drains the queue before it
 * returns.
 */
#include "store/store_thread.h"

#include <exception>
#include <future>
#include <new>
#include <utility>

StoreThread::StoreThread(std::unique_ptr<Store> store, WriteReport report)
    : store_(std::move(store)), report_(std::move(report)), thread_([this] { Loop(); }) {}

StoreThread::~StoreThread() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StoreThread::Post(WriteFunction write) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back([this, write = std::move(write)] {
      std::string error;
      bool ok = false;
      try {
        ok = write(*store_, &error);
      } catch (const std::bad_alloc&) {
        // No one waits for this write: the report is where its failure goes.
        error = "内存不足";
      }
      if (report_) report_(ok ? std::string() : error);
    });
  }
  wake_.notify_one();
}

bool StoreThread::Write(WriteFunction write, std::string* error) {
  std::promise<bool> done;
  std::future<bool> result = done.get_future();
  std::string why;
  {
    const std::lock_guard lock(mutex_);
    // These references stay valid because result.get() below does not return until this closure
    // has set done.
    queue_.push_back([this, &write, &done, &why] {
      try {
        const bool ok = write(*store_, &why);
        if (report_) report_(ok ? std::string() : why);
        done.set_value(ok);
      } catch (...) {
        // Thrown again on the caller's thread, whose work it was.
        done.set_exception(std::current_exception());
      }
    });
  }
  wake_.notify_one();
  const bool ok = result.get();
  // why is read only after get() has returned, when the store's thread has finished writing it.
  if (error) *error = ok ? std::string() : why;
  return ok;
}

void StoreThread::Run(const std::function<void(Store& store)>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back([this, &work, &done] {
      try {
        work(*store_);
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
  }
  wake_.notify_one();
  finished.get();
}

void StoreThread::PostRead(std::function<void(const Store& store)> work) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back([this, work = std::move(work)] { work(*store_); });
  }
  wake_.notify_one();
}

void StoreThread::Loop() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      // Ending still drains the queue: a write asked for is never dropped.
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
  }
}
