#include "store/store_thread.h"

#include <future>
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
      const bool ok = write(*store_, &error);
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
    queue_.push_back([this, &write, &done, &why] {
      const bool ok = write(*store_, &why);
      if (report_) report_(ok ? std::string() : why);
      done.set_value(ok);
    });
  }
  wake_.notify_one();
  const bool ok = result.get();
  if (error) *error = ok ? std::string() : why;
  return ok;
}

void StoreThread::Run(const std::function<void(Store& store)>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back([this, &work, &done] {
      work(*store_);
      done.set_value();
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
