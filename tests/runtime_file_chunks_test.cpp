/*
 * Tests ReadFileChunks, which hands a file's bytes to a callback piece by piece, stops when the
 * callback returns false, reports the file size, and refuses files by kind or past a byte limit
 * with a reason.
 */
#include <gtest/gtest.h>
#include <cstdint>
#include <string>

#include "runtime/file_chunks.h"
#include "refused_files.h"
#include "temp_folder.h"

namespace {

struct ReadResult {
  bool ok = false;
  std::string bytes;
  std::string error;
  int chunks = 0;
};

// Gathers every piece and counts the calls, so tests can compare the joined bytes with the file.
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

TEST(ReadFileChunksTest, ReadsEveryByteInPieces) {
  TempFolder folder;
  std::string content;
  // The explicit length 3 keeps the NUL, where a plain literal would end.
  for (int i = 0; i < 1000; ++i) content += "10.1000/" + std::to_string(i) + std::string("\0\r\n", 3);
  const std::string path = folder.Write("dois.txt", content);
  std::int64_t fileBytes = -1;
  const ReadResult r = Read(path, {.chunkBytes = 1000, .fileBytes = &fileBytes});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(fileBytes, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, content);
  // Rounds up: a 2500-byte file at 1000 per chunk gives 3 chunks.
  EXPECT_EQ(r.chunks, static_cast<int>((content.size() + 999) / 1000));

  const ReadResult empty = Read(folder.Write("empty.txt", ""));
  EXPECT_TRUE(empty.ok);
  // An empty file succeeds without a single callback.
  EXPECT_EQ(empty.chunks, 0);
}

TEST(ReadFileChunksTest, StopsWhenTold) {
  TempFolder folder;
  const std::string path = folder.Write("dois.txt", std::string(10000, 'x'));
  int chunks = 0;
  // Stopping early still counts as success; the callback returns false on its second call, which
  // ends the read.
  EXPECT_TRUE(ReadFileChunks(path, [&](std::string_view) { return ++chunks < 2; }, nullptr, {.chunkBytes = 100}));
  EXPECT_EQ(chunks, 2);
}

TEST(ReadFileChunksTest, RefusesWhatIsNoListWithTheReason) {
  TempFolder folder;
  for (const RefusedFile& c : RefusedFiles(folder)) {
    const ReadResult r = WithDeadline(c.path, [path = c.path] { return Read(path); });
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
