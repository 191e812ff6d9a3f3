// Replacing a file whole and durably, and clearing away what killed
// writers left, with real processes holding (or no longer holding) their
// temp files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/replace_file.h"
#include "deadline.h"
#include "rerun.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void Age(const std::string& path) { ASSERT_TRUE(SetWrittenDaysAgo(path, 2)) << path; }

// A process of its own that begins replacing path, writes a little, tells
// its temp file's path and then waits to be killed: a writer caught in the
// middle.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::optional<FileReplacement> file = FileReplacement::Begin(path, nullptr);
      if (!file || !file->Write("%PDF-1.7 half", nullptr)) ::_exit(1);
      const std::string told = file->tempPath() + "\n";
      if (::write(fds[1], told.data(), told.size()) != static_cast<ssize_t>(told.size())) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // One line, within a deadline.
    pollfd wait{fds[0], POLLIN, 0};
    char buffer[4096];
    ssize_t n = 0;
    if (::poll(&wait, 1, kDeadlineMs) == 1) n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    if (n > 1) temp_.assign(buffer, static_cast<std::size_t>(n - 1));
  }
  ~Writer() { Kill(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  const std::string& temp() const { return temp_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string temp_;
};

TEST(FileReplacementTest, TwoReplacementsOfOneFileNeverTouchEachOthersTempFile) {
  TempFolder folder;
  const std::string path = folder.Path("10.1000_a.pdf");
  std::string error;
  std::optional<FileReplacement> first = FileReplacement::Begin(path, &error);
  std::optional<FileReplacement> second = FileReplacement::Begin(path, &error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_NE(first->tempPath(), second->tempPath());
  EXPECT_THAT(fs::path(first->tempPath()).filename().string(), StartsWith(".10.1000_a.pdf."));
  ASSERT_TRUE(first->Write("first", &error));
  ASSERT_TRUE(second->Write("second", &error));
  ASSERT_EQ(second->Commit(&error), Replaced::kYes) << error;
  EXPECT_TRUE(fs::exists(first->tempPath()));
  ASSERT_EQ(first->Commit(&error), Replaced::kYes) << error;
  EXPECT_EQ(ReadFileBytes(path), "first");
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"10.1000_a.pdf"});

  // One dropped unfinished takes its temp file with it and leaves the file.
  { ASSERT_TRUE(FileReplacement::Begin(path, &error)->Write("dropped", &error)); }
  EXPECT_EQ(ReadFileBytes(path), "first");
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"10.1000_a.pdf"});
}

TEST(FileReplacementTest, TempFilesOfKilledWritersGoAfterADayThoseOfLiveOnesStay) {
  TempFolder folder;
  Writer killed(folder.Path("a.pdf"));
  Writer live(folder.Path("b.pdf"));
  Writer recent(folder.Path("c.pdf"));
  ASSERT_FALSE(killed.temp().empty() || live.temp().empty() || recent.temp().empty());
  killed.Kill();
  recent.Kill();
  Age(killed.temp());
  Age(live.temp());

  // What earlier versions left: a download's ".NAME.part", an export's
  // NAME.XXXXXX; and what is not a temp file of ours.
  const std::vector<std::string> stale = {".10.1_x.pdf.part", "采集到的.txt.Ab3dE9", "采集结果.csv.zzzzzz"};
  const std::vector<std::string> kept = {"采集到的.txt.Ab3dE", "notes.txt.Ab3dE9", "draft.part", ".part", "a.pdf"};
  for (const std::string& name : stale) Age(folder.Write(name, "x"));
  for (const std::string& name : kept) Age(folder.Write(name, "x"));
  fs::create_directory(folder.Path(".folder.part"));
  Age(folder.Path(".folder.part"));

  std::string error = "stale";
  constexpr std::array<std::string_view, 2> kEarlier = {"采集到的.txt", "采集结果.csv"};
  EXPECT_EQ(RemoveStaleTempFiles(folder.path().string(), kEarlier, &error), 4);
  EXPECT_EQ(error, "");
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(folder.Path(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder.Path(name))) << name;
  EXPECT_FALSE(fs::exists(killed.temp()));
  EXPECT_TRUE(fs::exists(live.temp())) << "a live writer's file was taken";
  EXPECT_TRUE(fs::exists(recent.temp())) << "a file written today was taken";
  EXPECT_TRUE(fs::is_directory(folder.Path(".folder.part")));

  EXPECT_EQ(RemoveStaleTempFiles(folder.Path("missing"), {}, &error), 0);
  EXPECT_EQ(error, SystemErrorText(ENOENT));
}

// Writing a file again takes what a killed writer of that same file left,
// however recent, and leaves a live writer's and other files' alone.
TEST(FileReplacementTest, ReplacingAFileTakesItsOwnLeftoversOfKilledWriters) {
  TempFolder folder;
  Writer killed(folder.Path("a.pdf"));
  Writer live(folder.Path("a.pdf"));
  Writer other(folder.Path("b.pdf"));
  ASSERT_FALSE(killed.temp().empty() || live.temp().empty() || other.temp().empty());
  killed.Kill();
  other.Kill();
  folder.Write(".a.pdf.part", "an earlier version's");

  ASSERT_EQ(WriteFileBytes(folder.Path("a.pdf"), "whole"), Replaced::kYes);
  EXPECT_FALSE(std::filesystem::exists(killed.temp()));
  EXPECT_FALSE(std::filesystem::exists(folder.Path(".a.pdf.part")));
  EXPECT_TRUE(std::filesystem::exists(live.temp())) << "a live writer's file was taken";
  EXPECT_TRUE(std::filesystem::exists(other.temp())) << "another file's leftover was taken before its day";
  EXPECT_EQ(ReadFileBytes(folder.Path("a.pdf")), "whole");
}

// A link in the file's place is refused before anything is made: what it
// points to keeps its bytes, the link stays, and no temp file is left.
TEST(FileReplacementTest, ALinkInTheFilesPlaceIsRefusedAndLeftAsItIs) {
  TempFolder outside;
  const std::string target = outside.Write("precious.txt", "precious");
  TempFolder folder;
  const std::string path = folder.Path("a.txt");
  fs::create_symlink(target, path);

  std::string error;
  EXPECT_EQ(WriteFileBytes(path, "new bytes", &error), Replaced::kNo);
  EXPECT_EQ(error, kSymlinkRefused);
  EXPECT_FALSE(FileReplacement::Begin(path, &error));
  EXPECT_EQ(ReadFileBytes(target), "precious");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"a.txt"});
}

// A folder its owner may write but not read (mode 0300) takes the file but
// cannot be synced: the file is there, and the caller is told what failed.
// Root reads every folder, so this runs as another user (see below).
TEST(FileReplacementAsUserTest, FolderThatCannotBeSyncedStillHoldsTheFile) {
  if (!RunningInside("DOI_HARVEST_AS_USER")) GTEST_SKIP() << "runs only as the user the test below chooses";
  ASSERT_NE(geteuid(), 0u);
  TempFolder folder;
  fs::permissions(folder.path(), fs::perms(0300));
  std::string error;
  EXPECT_EQ(WriteFileBytes(folder.Path("a.txt"), "new", &error), Replaced::kNotSynced);
  EXPECT_EQ(error, SystemErrorText(EACCES));
  fs::permissions(folder.path(), fs::perms(0700));
  EXPECT_EQ(ReadFileBytes(folder.Path("a.txt")), "new");
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"a.txt"});
}

TEST(FileReplacementTest, FolderThatCannotBeSyncedStillHoldsTheFileAsAnotherUser) {
  if (const auto why = AnotherUserUnavailable()) GTEST_SKIP() << *why;
  const Rerun inner = RerunUnder(kAsNobody, "FileReplacementAsUserTest.*", "DOI_HARVEST_AS_USER");
  ExpectInnerTestsPassed(inner, 1);
}

}  // namespace
