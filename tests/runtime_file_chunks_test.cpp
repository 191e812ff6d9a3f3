#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "runtime/file_chunks.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

struct ReadResult {
  bool ok = false;
  std::string bytes;
  std::string error;
  int chunks = 0;
};

ReadResult Read(const std::string& path, const ReadFileChunksOptions& options = {}) {
  ReadResult r;
  r.ok = ReadFileChunks(
      path,
      [&r](std::string_view piece) {
        r.bytes.append(piece);
        ++r.chunks;
        return true;
      },
      &r.error, options);
  return r;
}

// Reads on a thread of its own, so a read that blocks fails the test
// instead of hanging it.
ReadResult ReadWithDeadline(const std::string& path) {
  auto result = std::async(std::launch::async, [path] { return Read(path); });
  if (result.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << path << " blocked";
    std::abort();  // the thread cannot be ended; nothing else can run reliably
  }
  return result.get();
}

TEST(ReadFileChunksTest, ReadsEveryByteInPieces) {
  TempFolder folder;
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "10.1/" + std::to_string(i) + std::string("\0\r\n", 3);
  const std::string path = folder.Write("dois.txt", content);
  const ReadResult r = Read(path, {.chunkBytes = 1000});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, content);
  EXPECT_EQ(r.chunks, static_cast<int>((content.size() + 999) / 1000));

  const ReadResult empty = Read(folder.Write("empty.txt", ""));
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.chunks, 0);
}

TEST(ReadFileChunksTest, StopsWhenTold) {
  TempFolder folder;
  const std::string path = folder.Write("dois.txt", std::string(10000, 'x'));
  int chunks = 0;
  EXPECT_TRUE(ReadFileChunks(path, [&](std::string_view) { return ++chunks < 2; }, nullptr, {.chunkBytes = 100}));
  EXPECT_EQ(chunks, 2);
}

TEST(ReadFileChunksTest, RefusesWhatIsNoListWithTheReason) {
  TempFolder folder;
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = folder.Write("file.txt", "x");
  // Over the limit without taking the disk space: a sparse file.
  const std::string huge = folder.Path("huge.txt");
  ASSERT_EQ(::truncate(folder.Write("huge.txt", "").c_str(), (std::int64_t{1} << 30) + 1), 0);

  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    const ReadResult r = ReadWithDeadline(c.path);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.chunks, 0) << c.name;
    EXPECT_EQ(r.error, c.reason) << c.name;
  }
}

TEST(ReadFileChunksTest, LimitCanBeSet) {
  TempFolder folder;
  const std::string path = folder.Write("dois.txt", "0123456789");
  EXPECT_TRUE(Read(path, {.maxBytes = 10}).ok);
  const ReadResult r = Read(path, {.maxBytes = 9});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "文件大于 9 字节");
}

}  // namespace
