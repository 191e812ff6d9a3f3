// The list file's lock and the names around the file: what the lock tells
// another process, and the links and foreign files put in their places,
// which are never opened through nor written.
#include "store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using ::testing::HasSubstr;

// A second process's view of a lock: the file is held by this process, so
// the check runs in a child that tries to take it.
struct SeenFromAnother {
  long heldBy = 0;
  std::string holder;
};
SeenFromAnother TryFromAnotherProcess(const std::string& path) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const StoreLock lock = LockStore(path);
    const std::string said = std::to_string(lock.heldBy) + " " + lock.holder;
    const ssize_t written = ::write(fds[1], said.data(), said.size());
    ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  SeenFromAnother seen;
  const std::size_t space = said.find(' ');
  if (space == std::string::npos) return seen;
  seen.heldBy = std::stol(said.substr(0, space));
  seen.holder = said.substr(space + 1);
  return seen;
}

// The lock names who holds the file: its pid, and the word its front end
// gave; a lock file of an earlier version (the pid alone) still gives the pid.
TEST(StoreLockTest, TheLockSaysWhoHoldsTheFile) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  {
    StoreOpening opening = OpenStore(path, "collect");
    ASSERT_TRUE(opening.store) << opening.error;
    const SeenFromAnother seen = TryFromAnotherProcess(path);
    EXPECT_EQ(seen.heldBy, static_cast<long>(::getpid()));
    EXPECT_EQ(seen.holder, "collect");
  }
  {
    StoreLock lock = LockStore(path, "window");
    ASSERT_TRUE(lock.taken()) << lock.error;
    EXPECT_EQ(lock.name(), "window");
    // An earlier version wrote its pid alone.
    std::filesystem::resize_file(path + ".lock", 0);
    const std::string pid = std::to_string(::getpid()) + "\n";
    std::FILE* file = std::fopen((path + ".lock").c_str(), "r+");
    ASSERT_NE(file, nullptr);
    std::fputs(pid.c_str(), file);
    std::fclose(file);
    const SeenFromAnother seen = TryFromAnotherProcess(path);
    EXPECT_EQ(seen.heldBy, static_cast<long>(::getpid()));
    EXPECT_EQ(seen.holder, "");
  }
}

// A link in the place of the list file, of its lock or of a file SQLite keeps
// beside it, is refused with the name it stands at; what it points to keeps
// its bytes and the link stays as it was. So is a second name of another
// file in the lock's place (a hard link), which the lock would truncate.
TEST(StoreLockTest, ALinkInThePlaceOfTheFileOrItsCompanionsIsRefused) {
  struct Case {
    const char* suffix;
    bool hard;
    const char* reason;
  };
  const Case cases[] = {
      {".lock", false, "是符号链接"}, {"", false, "是符号链接"},         {"-wal", false, "是符号链接"},
      {"-shm", false, "是符号链接"},  {"-journal", false, "是符号链接"}, {".lock", true, "不是本程序的锁文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + (c.hard ? " (hard link)" : ""));
    TempFolder outside;
    const std::string target = outside.Write("precious.txt", "precious bytes\n");
    TempFolder folder;
    const std::string path = folder.Path("list.sqlite3");
    const std::string placed = path + c.suffix;
    if (c.hard) {
      std::filesystem::create_hard_link(target, placed);
    } else {
      std::filesystem::create_symlink(target, placed);
    }

    StoreOpening opening = OpenStore(path, "collect");
    EXPECT_FALSE(opening.store);
    EXPECT_EQ(opening.heldBy, 0);
    EXPECT_THAT(opening.error, HasSubstr(placed + "："));
    EXPECT_THAT(opening.error, HasSubstr(c.reason));
    EXPECT_EQ(ReadFileBytes(target), "precious bytes\n");
    EXPECT_EQ(std::filesystem::is_symlink(placed), !c.hard);
    EXPECT_EQ(NamesIn(outside.path()), std::vector<std::string>{"precious.txt"});
  }
}

}  // namespace
