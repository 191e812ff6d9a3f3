// This test program run again, some of its tests only, inside a command that
// makes a setting the process cannot make for itself: a network namespace of
// its own (unshare -n), another user (setpriv). The inner tests know they run
// inside by a variable in their environment and skip otherwise.
//
//   TEST(X, Inner) { if (!RunningInside("DH_INNER")) GTEST_SKIP(); ... }
//   TEST(X, Outer) {
//     const Rerun inner = RerunUnder({"unshare", "-n"}, "X.Inner", "DH_INNER");
//     ExpectInnerTestsPassed(inner, 1);
//   }
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "deadline.h"
#include "temp_folder.h"

struct Rerun {
  std::optional<int> status;  // the wait status; nullopt when it did not end in time
  std::string output;         // standard output, then standard error
};

inline bool RunningInside(const char* marker) { return std::getenv(marker) != nullptr; }

// Runs this program's tests matching filter under wrapper (the command and
// arguments before the program), with marker=1 in the environment, and
// waits at most timeout for it.
inline Rerun RerunUnder(const std::vector<std::string>& wrapper, const std::string& filter, const std::string& marker,
                        std::chrono::seconds timeout = kDeadline) {
  TempFolder logs;
  // The file itself, not /proc/self/exe, which another user may not follow.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {program, "--gtest_filter=" + filter});
  Rerun rerun;
  {
    Child child(argv, EnvironmentWith({marker + "=1"}), -1, logs.Path("out"), logs.Path("err"));
    rerun.status = child.WaitFor(timeout);
  }
  for (const char* name : {"out", "err"}) {
    std::ifstream in(logs.Path(name), std::ios::binary);
    rerun.output.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return rerun;
}

// The inner run ended well, with count tests passed and none skipped.
inline void ExpectInnerTestsPassed(const Rerun& inner, int count) {
  ASSERT_TRUE(inner.status.has_value()) << "the inner run did not end:\n" << inner.output;
  EXPECT_TRUE(WIFEXITED(*inner.status) && WEXITSTATUS(*inner.status) == 0) << inner.output;
  EXPECT_THAT(inner.output, ::testing::HasSubstr("[  PASSED  ] " + std::to_string(count) + " test"))
      << inner.output;
  EXPECT_THAT(inner.output, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << inner.output;
}

// The command that runs a program as user and group nobody (65534), who
// may not read a folder without the read bit, as root may.
inline const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// Whether this process may run a program as another user; the reason when not.
inline std::optional<std::string> AnotherUserUnavailable() {
  if (geteuid() != 0) return "choosing another user needs root";
  if (std::system("command -v setpriv >/dev/null") != 0) return "setpriv is missing";
  return std::nullopt;
}

// Whether this process may make a network namespace of its own with an
// address of its choosing on lo; the reason when not.
inline std::optional<std::string> NetworkNamespaceUnavailable() {
  if (geteuid() != 0) return "making a network namespace needs root";
  if (std::system("command -v unshare >/dev/null && command -v ip >/dev/null") != 0) return "unshare or ip is missing";
  if (std::system("unshare -n true") != 0) return "unshare -n is not allowed here";
  return std::nullopt;
}
