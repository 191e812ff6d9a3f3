// Paths that are no DOI list, each with the reason the file reader gives:
// the shared case table of the tests of the reader and of the intake.
//
//   TempFolder folder;
//   for (const RefusedFile& c : RefusedFiles(folder)) {
//     std::string error;
//     EXPECT_FALSE(ReadFileChunks(c.path, ..., &error)) << c.name;
//     EXPECT_EQ(error, c.reason) << c.name;
//   }
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "deadline.h"
#include "temp_folder.h"

struct RefusedFile {
  std::string name;
  std::string path;
  std::string reason;
};

// Makes what the cases need in folder: a FIFO without a writer, a sparse
// file just over 1 GiB, and a regular file to make a path through.
inline std::vector<RefusedFile> RefusedFiles(const TempFolder& folder) {
  const std::string fifo = folder.Path("fifo.txt");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = folder.Write("huge.txt", "10.1000/a\n");
  EXPECT_EQ(::truncate(huge.c_str(), (std::int64_t{1} << 30) + 1), 0);
  const std::string regular = folder.Write("file.txt", "10.1000/a\n");
  return {
      {"folder", folder.path().string(), "不是普通文件（是文件夹）"},
      {"FIFO without writer", fifo, "不是普通文件（是管道）"},
      {"endless device", "/dev/zero", "不是普通文件（是设备）"},
      {"over 1 GiB", huge, "文件大于 1 GiB"},
      {"missing", folder.Path("missing.txt"), SystemErrorText(ENOENT)},
      // Root reads any file whatever its mode; a path through a file fails for everyone.
      {"under a file", regular + "/dois.txt", SystemErrorText(ENOTDIR)},
      // A regular file whose read fails.
      {"read error", "/proc/self/mem", SystemErrorText(EIO)},
  };
}

// Runs read on a thread of its own and gives its result, so a read that
// blocks (a FIFO, a device) fails the test instead of hanging it.
template <typename Read>
auto WithDeadline(const std::string& path, Read read) {
  auto result = std::async(std::launch::async, std::move(read));
  if (result.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << path << " blocked";
    std::abort();  // the blocked thread cannot be ended; nothing else can run reliably
  }
  return result.get();
}
