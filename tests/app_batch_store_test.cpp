// `doi-harvest collect` and a list file that will not take its results: read
// only, damaged, failing writes; a file size limit; a stop signal while the
// list is still coming in; and the progress line on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch_run.h"
#include "engine/export.h"
#include "deadline.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "store/store.h"
#include "stored_rows.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::map<std::string, MirrorPage> Pages() {
  return {{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
          {"/10.1000/b", {.body = "<p>no button</p>"}},
          {"/10.1000/c", {.body = DownloadButtonPage("https://files.example/c.pdf")}},
          {"/10.1000/d", {.body = DownloadButtonPage("https://files.example/d.pdf")}}};
}

// Whether this machine lets a test make a mount namespace with a read-only
// bind mount (root, with CAP_SYS_ADMIN).
bool CanBindReadOnly() {
  Child probe({"unshare", "-m", "sh", "-c", "mount --bind -o ro / /mnt"}, EnvironmentWith({}));
  const std::optional<int> status = probe.WaitFor(kDeadline);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// A list file that can be read but not written: its found rows stand, the
// rest are asked, the results go to the exported files only, and the exit
// status says they were not saved. The file is bound read-only in a mount
// namespace of the test's own, since root writes any file merely not
// writable.
TEST_F(ProgramTest, AReadOnlyListFileIsReadAndTheResultsAreNotSaved) {
  if (!CanBindReadOnly()) GTEST_SKIP() << "no mount namespace with a read-only bind mount here";
  MirrorServer mirror(Pages());
  const std::string out = folder_.path().string();
  {
    PauseRecorder instant;
    std::ostringstream o, e;
    const std::string first = folder_.Write("first.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/c");
    ASSERT_EQ(RunCollectCommand(ParseCommandLine({"collect", first, "--mirror", mirror.host(), "--out", out}), o, e,
                                {.job = {.clock = instant.Clock()}}),
              0)
        << e.str();
  }
  const std::string store = folder_.Path(std::string(kListFileName));
  const std::string before = ReadFileBytes(store);
  const std::size_t asked = mirror.Requests().size();
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/c\r\n10.1000/d");
  Child child({"unshare", "-m", "sh", "-c", "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", "sh", store,
               DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out", out},
              Environment(), -1, folder_.Path("out"), folder_.Path("err"));
  const Ran outcome = Finish(child);
  EXPECT_EQ(outcome.status, 5) << outcome.err;
  // Said once that it cannot be written, and at the end that nothing was saved.
  EXPECT_THAT(outcome.err, HasSubstr("只能读取，不能写入"));
  EXPECT_EQ(outcome.err.find("只能读取，不能写入"), outcome.err.rfind("只能读取，不能写入")) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：本次结果未能保存："));
  // The rows it had stand; only the new one was asked.
  const std::vector<MirrorRequest> requests = mirror.Requests();
  ASSERT_EQ(requests.size(), asked + 1);
  EXPECT_EQ(requests.back().line, "GET /10.1000/d HTTP/1.1");
  EXPECT_EQ(ReadFileBytes(folder_.Path(std::string(kCollectedFileName))),
            "\r\nhttps://files.example/a.pdf\r\nhttps://files.example/c.pdf\r\nhttps://files.example/d.pdf");
  EXPECT_EQ(ReadFileBytes(store), before);
}

// A file damaged inside (its header whole): quick_check finds it at open, it
// is moved aside with its bytes, and the job starts from an empty list.
TEST_F(BatchTest, ADamagedListFileIsMovedAsideAndTheJobStartsAfresh) {
  std::map<std::string, MirrorPage> pages;
  std::string dois;
  for (int i = 0; i < 300; ++i) {
    const std::string doi = "10.1000/row" + std::to_string(i);
    pages["/" + doi] = {.body = DownloadButtonPage("https://files.example/" + std::to_string(i) + ".pdf")};
    dois += doi + "\r\n";
  }
  MirrorServer mirror(pages);
  const std::string input = folder_.Write("dois.txt", dois);
  const std::vector<std::string> args = {"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()};
  ASSERT_EQ(Run(args).status, 0);
  const std::string store = folder_.Path(std::string(kListFileName));
  {
    // The third page, well inside the table of rows, overwritten.
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(2 * 4096 + 100);
    const std::string garbage(3000, '\x55');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string damaged = ReadFileBytes(store);
  const std::size_t asked = mirror.Requests().size();

  const Ran outcome = Run(args);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr(store + " 无法使用（已损坏，未通过完整性检查）"));
  EXPECT_THAT(outcome.err, HasSubstr("，从空列表开始"));
  EXPECT_EQ(mirror.Requests().size(), asked + 300);  // nothing stood
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename().string();
    // Its WAL companions go with it.
    if (name.starts_with(std::string(kListFileName) + ".2") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
      aside.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFileBytes(aside[0]), damaged);
  EXPECT_EQ(StoredDois(store).size(), 300u);
}

// Writes that fail (another process holds the file's write lock) are tried
// again with the next row's and at the end; rows still not stored then are
// named and the exit status says so, after the files were written.
TEST_F(BatchTest, FailedWritesAreTriedAgainAndTheRowsNeverStoredAreNamed) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released before the third row" : "held to the end");
    TempFolder out;
    MirrorServer mirror(Pages());
    const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/c");
    const std::string store = out.Path(std::string(kListFileName));
    std::unique_ptr<SQLite::Database> other;
    int waits = 0;
    const Ran outcome = Run({"collect", input, "--mirror", mirror.host(), "--out", out.path().string()}, [&] {
      ++waits;
      if (waits == 1) {
        other = std::make_unique<SQLite::Database>(store, SQLite::OPEN_READWRITE);
        other->exec("BEGIN IMMEDIATE");
      } else if (waits == 2 && released) {
        other.reset();
      }
    });
    other.reset();
    EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：结果暂时未能保存："));
    EXPECT_EQ(ReadFileBytes(out.Path(std::string(kCollectedFileName))),
              "\r\nhttps://files.example/a.pdf\r\nhttps://files.example/c.pdf");
    StoreOpening opening = OpenStore(store);
    ASSERT_TRUE(opening.store) << opening.error;
    const auto rows = StoredRows(*opening.store);
    ASSERT_TRUE(rows && rows->size() == 3);
    if (released) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：结果又能保存了"));
      EXPECT_EQ((*rows)[1].result.reason, "页面无下载按钮");
      EXPECT_EQ((*rows)[2].result.link, "https://files.example/c.pdf");
    } else {
      EXPECT_EQ(outcome.status, kNotSavedExitCode) << outcome.err;
      EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：未保存的行：第 2 行（10.1000/b）、第 3 行（10.1000/c）\n"));
      EXPECT_EQ((*rows)[1].result.outcome, 0);
      EXPECT_EQ((*rows)[0].result.link, "https://files.example/a.pdf");
    }
  }
}

// A file size limit (ulimit -f) makes the writes fail with EFBIG: said like
// any write error, with status 1, instead of the process killed without a
// word by SIGXFSZ.
TEST_F(ProgramTest, AFileSizeLimitIsAWriteErrorNotASilentEnd) {
  std::string dois;
  for (int i = 0; i < 200; ++i) dois += "10.1000/a-rather-long-identifier-" + std::to_string(i) + "\r\n";
  const std::string input = folder_.Write("dois.txt", dois);
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  Child child({"sh", "-c", "ulimit -f 4 && exec \"$@\"", "sh", DOI_HARVEST_PROGRAM, "collect", input, "--mirror", closed,
               "--out", folder_.path().string(), "--hold-after", "1"},
              Environment(), -1, folder_.Path("out"), folder_.Path("err"));
  const std::optional<int> status = child.WaitFor(kDeadline);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string err = ReadFileBytes(folder_.Path("err"));
  EXPECT_THAT(err, HasSubstr(std::string(kUncollectedFileName) + "：" + SystemErrorText(EFBIG)));
}

// A stop while the list is still being taken in ends the intake too; the
// files then hold the rows taken in, which are the rows the list file holds.
TEST_F(ProgramTest, AStopDuringIntakeWritesTheRowsTakenIn) {
  std::string dois;
  for (int i = 0; i < 1000000; ++i) dois += "10.1000/row" + std::to_string(i) + "\r\n";
  const std::string input = folder_.Write("dois.txt", dois);
  MirrorServer mirror({});
  mirror.Hold("/10.1000/row0");
  auto child = Start({"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()});
  ASSERT_TRUE(WaitUntil([&] { return mirror.Holding(); }, kDeadline));
  ::kill(child->pid(), SIGTERM);
  const Ran outcome = Finish(*child);
  mirror.Release();
  EXPECT_EQ(outcome.status, 143) << outcome.err;
  const TextList exported = SplitText(ReadFileBytes(folder_.Path(std::string(kUncollectedFileName))), "\r\n");
  const std::vector<std::string> stored = StoredDois(folder_.Path(std::string(kListFileName)));
  ASSERT_FALSE(exported.empty());
  EXPECT_EQ(exported[1], "10.1000/row0");
  EXPECT_EQ(std::vector<std::string>(exported.begin() + 1, exported.end()), stored);
  // Stopped long before the list's end: the first request goes out after a
  // few hundred rows.
  EXPECT_LT(stored.size(), 1000000u);
  std::printf("stopped after %zu of 1000000 rows were taken in\n", stored.size());
}

// On a terminal, one line that is drawn again in place; no line per row.
TEST_F(ProgramTest, OnATerminalOneProgressLineIsUpdatedInPlace) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", "10.1000/a");
  const int outFile = ::open(folder_.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::unique_ptr<Child> child = std::make_unique<Child>(
      std::vector<std::string>{DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out",
                               folder_.path().string()},
      Environment(), Child::Streams{.out = outFile, .err = terminal});
  ::close(terminal);
  ::close(outFile);
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{.fd = master, .events = POLLIN, .revents = 0};
    if (::poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO: the terminal's last writer is gone
      shown.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(master);
  const Ran outcome = Finish(*child);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(shown, HasSubstr("\r\x1b[K已完成 1/1 行，找到 1，失败 0，剩余约 0:00"));
  EXPECT_THAT(shown, HasSubstr("保留 0 行上次的结果"));
  EXPECT_EQ(shown.find("[1/1]"), std::string::npos) << shown;
}

}  // namespace
