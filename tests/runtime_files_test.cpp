#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/files.h"
#include "runtime/replace_file.h"

// Every umask(2) call of this process is counted here on its way to the
// kernel: the umask is the whole process's, so a routine that sets it, even
// for a moment, changes the mode of files that other threads create then.
std::atomic<int> umaskCalls{0};
extern "C" mode_t umask(mode_t mask) noexcept {
  umaskCalls.fetch_add(1);
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dh-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

TEST_F(FilesTest, WriteThenReadKeepsEveryByte) {
  const Bytes data("\xef\xbb\xbf" "10.1000/a\r\n\0tail", 14);
  ASSERT_EQ(WriteFileBytes(Path("a.txt"), data), Replaced::kYes);
  EXPECT_EQ(ReadFileBytes(Path("a.txt")), data);
  ASSERT_EQ(WriteFileBytes(Path("a.txt"), ""), Replaced::kYes);  // replaces with an empty file
  EXPECT_EQ(fs::file_size(Path("a.txt")), 0u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.txt"});  // no temporary file left behind
}

TEST_F(FilesTest, NewFileGetsUsualModeAndReplacementKeepsMode) {
  const mode_t old = ::umask(022);
  ASSERT_EQ(WriteFileBytes(Path("m.txt"), "x"), Replaced::kYes);
  EXPECT_EQ(fs::status(Path("m.txt")).permissions(), fs::perms(0644));
  fs::permissions(Path("m.txt"), fs::perms(0600));
  ASSERT_EQ(WriteFileBytes(Path("m.txt"), "y"), Replaced::kYes);
  EXPECT_EQ(fs::status(Path("m.txt")).permissions(), fs::perms(0600));
  ::umask(old);
}

// A write of ours during another thread's (an export during a download)
// must not hand that thread's new files a mode of 0666.
TEST_F(FilesTest, WritingLeavesTheProcessUmaskAlone) {
  const mode_t old = ::umask(027);
  const int before = umaskCalls.load();
  ASSERT_EQ(WriteFileBytes(Path("new.txt"), "x"), Replaced::kYes);
  ASSERT_EQ(WriteFileBytes(Path("new.txt"), "y"), Replaced::kYes);
  EXPECT_EQ(umaskCalls.load(), before);
  EXPECT_EQ(fs::status(Path("new.txt")).permissions(), fs::perms(0640));
  ::umask(old);
}

TEST_F(FilesTest, FailuresReportTheReasonAndLeaveTheOldFile) {
  std::string error;
  EXPECT_EQ(WriteFileBytes(Path("missing/a.txt"), "x", &error), Replaced::kNo);
  EXPECT_EQ(error, "没有那个文件或目录");

  // A folder standing where the file should go cannot be replaced.
  fs::create_directory(Path("taken"));
  error.clear();
  EXPECT_EQ(WriteFileBytes(Path("taken"), "x", &error), Replaced::kNo);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(Path("taken")));
  EXPECT_EQ(WriteFileBytes(Path("taken"), "x"), Replaced::kNo);  // a null error pointer is fine
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(FilesTest, FolderCheckTriesAFileAndLeavesNothing) {
  std::string error = "stale";
  EXPECT_TRUE(CheckFolderWritable(dir_.string(), &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(Entries().empty());

  ASSERT_EQ(WriteFileBytes(Path("file"), "x"), Replaced::kYes);
  struct Case {
    std::string folder, reason;
  };
  const Case cases[] = {{Path("missing"), "没有那个文件或目录"}, {Path("file"), "不是目录"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(CheckFolderWritable(c.folder, &error)) << c.folder;
    EXPECT_EQ(error, c.reason);
  }
  EXPECT_FALSE(CheckFolderWritable(Path("missing")));  // a null error pointer is fine
  EXPECT_EQ(Entries(), std::vector<std::string>{"file"});
}

TEST_F(FilesTest, UnreadableGivesEmpty) {
  std::string error;
  EXPECT_EQ(ReadFileBytes(Path("nope"), &error), "");
  EXPECT_EQ(error, "没有那个文件或目录");
  EXPECT_EQ(ReadFileBytes(dir_.string(), &error), "");  // a folder
  EXPECT_EQ(error, "是一个目录");
  ASSERT_EQ(WriteFileBytes(Path("empty"), ""), Replaced::kYes);
  EXPECT_EQ(ReadFileBytes(Path("empty"), &error), "");
  EXPECT_EQ(error, "");  // an empty file is no failure
}

TEST(RunDirectory, IsTheExecutablesFolder) {
  const Text dir = RunDirectory();
  EXPECT_EQ(dir, fs::canonical("/proc/self/exe").parent_path().string());
  EXPECT_NE(dir.back(), '/');
  EXPECT_EQ(JoinPath(dir, "x.txt"), dir + "/x.txt");
  EXPECT_EQ(JoinPath("/", "x.txt"), "/x.txt");
}

}  // namespace
