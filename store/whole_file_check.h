// The check of every page (PRAGMA quick_check) that FileCheck::kBeside
// leaves for later, on a thread and a read-only connection of its own, so
// the file's rows can be read while it runs. It is never waited out when it
// is no longer wanted: Abandon (or dropping it) interrupts its connection,
// and the thread ends at once, so a window closed while a long file is
// being checked closes at once and leaves the file as it is.
//
//   WholeFileCheck check(store.Path());
//   ReadTheRows();                                        // meanwhile
//   switch (check.Wait()) {
//     case WholeFileCheck::Verdict::kDamaged: MoveAside(check.reason()); break;
//     case WholeFileCheck::Verdict::kSound: ShowTheRows(); break;
//     default: break;                                     // abandoned
//   }
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

class WholeFileCheck {
 public:
  enum class Verdict { kRunning, kSound, kDamaged, kAbandoned };

  // Starts the check of the file at path (on this thread, before returning,
  // when no thread can be had).
  explicit WholeFileCheck(std::string path);
  // Abandons the check if it still runs, and waits for its thread, which
  // ends at once.
  ~WholeFileCheck();
  WholeFileCheck(const WholeFileCheck&) = delete;
  WholeFileCheck& operator=(const WholeFileCheck&) = delete;

  // Ends the check at once, from any thread; its verdict is then kAbandoned.
  void Abandon();
  // The verdict now: kRunning until the check has ended.
  Verdict Look() const;
  // The verdict once the check has ended (or was abandoned).
  Verdict Wait();
  // Why the file is damaged, or could not be checked (kDamaged).
  std::string reason() const;

 private:
  void Run();

  const std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  Verdict verdict_ = Verdict::kRunning;
  std::string reason_;
  bool abandoned_ = false;
  // The check's connection while the check runs on it: what Abandon
  // interrupts.
  sqlite3* running_ = nullptr;
  std::thread thread_;  // last: starts once everything above exists
};
