#include "store/whole_file_check.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <memory>
#include <system_error>
#include <utility>

#include "store/store_file.h"

WholeFileCheck::WholeFileCheck(std::string path) : path_(std::move(path)) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the check runs here, before the reading.
    Run();
  }
}

WholeFileCheck::~WholeFileCheck() {
  Abandon();
  if (thread_.joinable()) thread_.join();
}

void WholeFileCheck::Abandon() {
  const std::lock_guard lock(mutex_);
  abandoned_ = true;
  // SQLite stops the statement running on the connection at its next step;
  // the connection stays open until its thread closes it.
  if (running_ != nullptr) sqlite3_interrupt(running_);
}

WholeFileCheck::Verdict WholeFileCheck::Look() const {
  const std::lock_guard lock(mutex_);
  return verdict_;
}

WholeFileCheck::Verdict WholeFileCheck::Wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return verdict_ != Verdict::kRunning; });
  return verdict_;
}

std::string WholeFileCheck::reason() const {
  const std::lock_guard lock(mutex_);
  return reason_;
}

void WholeFileCheck::Run() {
  // Declared before the lock below: the connection closes only once Abandon
  // can no longer reach it.
  std::unique_ptr<SQLite::Database> db;
  bool sound = false;
  std::string reason;
  try {
    db = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX | SQLite::OPEN_NOFOLLOW);
    bool wanted = false;
    {
      const std::lock_guard lock(mutex_);
      wanted = !abandoned_;
      if (wanted) running_ = db->getHandle();
    }
    if (wanted) sound = WholeFileSound(*db, &reason);
  } catch (const SQLite::Exception& e) {
    reason = SqliteReason(e, nullptr);
  }
  {
    const std::lock_guard lock(mutex_);
    running_ = nullptr;
    // An abandoned check says nothing of the file, even one that ended
    // just before.
    verdict_ = abandoned_ ? Verdict::kAbandoned : sound ? Verdict::kSound : Verdict::kDamaged;
    reason_ = std::move(reason);
  }
  ended_.notify_all();
}
