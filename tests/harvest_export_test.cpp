#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/export.h"
#include "domain/report.h"
#include "runtime/files.h"
#include "domain/harvest_list.h"
#include "rerun.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::pair<Text, Text>>;  // DOI, link

void Fill(HarvestList& list, const Rows& rows) {
  for (const auto& [doi, link] : rows) {
    const int row = InsertRow(list);
    SetCellText(list, row, 0, doi);
    SetCellText(list, row, 1, link);
  }
}

TEST(ExportTest, WritesBothFilesByteForByte) {
  struct Case {
    const char* name;
    Rows rows;
    std::string collected;
    std::string uncollected;
  };
  const Case cases[] = {
      {"empty list", {}, "", ""},
      {"nothing collected", {{"d1", ""}, {"d2", ""}}, "", "\r\nd1\r\nd2"},
      {"link then none", {{"d1", "L"}, {"D", ""}}, "\r\nL", "\r\nD"},
      {"empty DOI without link", {{"", ""}}, "", "\r\n"},
      {"same link twice", {{"d1", "L"}, {"d2", "L"}}, "\r\nL\r\nL", ""},
      {"blank link counts as a link", {{"d1", " "}}, "\r\n ", ""},
      {"bytes unconverted", {{"10.1000/\xb2\xe2", ""}, {"d", "h/\xff"}}, "\r\nh/\xff", "\r\n10.1000/\xb2\xe2"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    // Old content is replaced whole.
    folder.Write("采集到的.txt", "old content that is longer");
    HarvestList list;
    Fill(list, c.rows);
    EXPECT_TRUE(ExportLinks(list, folder.path().string()).empty()) << c.name;
    EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), c.collected) << c.name;
    EXPECT_EQ(ReadFileBytes(folder.Path("没采集到的.txt")), c.uncollected) << c.name;
    EXPECT_TRUE(fs::exists(folder.Path("没采集到的.txt"))) << c.name;
    // The list is left as it was.
    ASSERT_EQ(GetRowCount(list), static_cast<int>(c.rows.size()));
    for (int row = 0; row < GetRowCount(list); ++row) {
      EXPECT_EQ(GetCellText(list, row, 1), c.rows[static_cast<std::size_t>(row)].second);
    }
    // Nothing but the two files and the report is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3)
        << c.name;
  }
}

TEST(ExportTest, ExportingTwiceWritesTheSameFiles) {
  TempFolder folder;
  HarvestList list;
  Fill(list, {{"d1", "L1"}, {"d2", ""}});
  ASSERT_TRUE(ExportLinks(list, folder.path().string()).empty());
  ASSERT_TRUE(ExportLinks(list, folder.path().string()).empty());
  EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), "\r\nL1");
  EXPECT_EQ(ReadFileBytes(folder.Path("没采集到的.txt")), "\r\nd2");
}

// The report is written a piece at a time: a long list's file holds every
// line once, in order, whatever the pieces were, and a piece that cannot be
// written leaves the old report.
TEST(ExportTest, ALongReportIsTheReportByteForByte) {
  HarvestList list;
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  for (int i = 0; i < 20000; ++i) {
    HarvestRow row("10.1000/row," + std::to_string(i));
    if (i % 3 != 0) row.SetLink("https://files.example/10.1000/row" + std::to_string(i) + ".pdf");
    row.SetOutcome({.kind = i % 3 != 0 ? OutcomeKind::kFound : OutcomeKind::kNoButton,
                   .reason = i % 3 != 0 ? "找到链接" : "页面无下载按钮",
                   .host = "127.0.0.1:8080",
                   .requestedAt = start + std::chrono::seconds(8) * i,
                   .pageUrl = "http://127.0.0.1:8080/10.1000/row" + std::to_string(i)});
    list.rows.push_back(std::move(row));
  }
  TempFolder folder;
  ASSERT_TRUE(ExportLinks(list, folder.path().string()).empty());
  const Bytes report = ReadFileBytes(folder.Path("采集结果.csv"));
  ASSERT_GT(report.size(), 2u << 20);
  EXPECT_TRUE(report == ReportCsv(list));

  // A write that fails after some pieces (here past the file size limit,
  // EFBIG instead of SIGXFSZ) leaves the report as it was, says why, and
  // leaves no temp file; the small lists are written.
  for (HarvestRow& row : list.rows) {
    RowOutcome stopped = row.outcome();
    stopped.reason = "已停止";
    row.SetOutcome(std::move(stopped));
  }
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1u << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const TextList failures = ExportLinks(list, folder.path().string());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(failures, TextList{"无法写入 " + folder.Path("采集结果.csv") + "：" + SystemErrorText(EFBIG)});
  EXPECT_TRUE(ReadFileBytes(folder.Path("采集结果.csv")) == report);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);
}

// A kill during an export leaves its temp files; the next export in the
// folder takes those a day old with it, and leaves other files alone.
TEST(ExportTest, RemovesTempFilesThatAKilledExportLeftBehind) {
  TempFolder folder;
  const std::string stale[] = {"采集到的.txt.Ab12Cd", ".采集结果.csv.xY34zW.part"};
  const std::string kept[] = {"采集到的.txt.Zz12Cd", "notes.txt.Ab12Cd"};
  for (const std::string& name : stale) ASSERT_TRUE(SetWrittenDaysAgo(folder.Write(name, "half"), 2));
  ASSERT_TRUE(SetWrittenDaysAgo(folder.Write(kept[1], "mine"), 2));
  folder.Write(kept[0], "being written");
  HarvestList list;
  Fill(list, {{"d1", "L1"}});
  ASSERT_TRUE(ExportLinks(list, folder.path().string()).empty());
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(folder.Path(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder.Path(name))) << name;
  EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), "\r\nL1");
}

TEST(ExportTest, ReportsEachFileThatCannotBeWrittenAndStillTriesTheOther) {
  HarvestList list;
  Fill(list, {{"d1", "L1"}, {"d2", ""}});

  // A folder standing where one file should go: that file fails, the other
  // is written.
  struct Blocked {
    const char* blocked;
    const char* other;
    const char* otherBytes;
  };
  for (const Blocked& c : {Blocked{"采集到的.txt", "没采集到的.txt", "\r\nd2"},
                           Blocked{"没采集到的.txt", "采集到的.txt", "\r\nL1"}}) {
    TempFolder folder;
    fs::create_directory(folder.Path(c.blocked));
    const TextList failures = ExportLinks(list, folder.path().string());
    ASSERT_EQ(failures.size(), 1u) << c.blocked;
    EXPECT_EQ(failures[0], "无法写入 " + folder.Path(c.blocked) + "：是一个目录");
    EXPECT_EQ(ReadFileBytes(folder.Path(c.other)), c.otherBytes);
  }
  {
    // An unwritable folder: its "parent" is a regular file.
    TempFolder folder;
    const std::string notAFolder = folder.Write("plain", "x");
    const TextList failures = ExportLinks(list, notAFolder);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "无法写入 " + notAFolder + "/采集到的.txt：不是目录");
    EXPECT_EQ(failures[1], "无法写入 " + notAFolder + "/没采集到的.txt：不是目录");
    EXPECT_EQ(failures[2], "无法写入 " + notAFolder + "/采集结果.csv：不是目录");
    EXPECT_EQ(ReadFileBytes(notAFolder), "x");
  }
}

// Run out of memory while a file is made (its text would not fit in the
// address space left): that file keeps its old content and says why, no
// temp file is left, and the other files are still written. Run inside a
// process of its own with a small address space (prlimit --as).
TEST(ExportMemoryTest, AFileThatDoesNotFitKeepsItsOldContent) {
  if (!RunningInside("DH_EXPORT_MEMORY")) GTEST_SKIP() << "runs inside the test below";
  TempFolder folder;
  folder.Write("采集到的.txt", "old links");
  // 300,000 rows, all the same row with a link of 2,000 bytes, held once:
  // the links file would need 600 MB at once. The report, refused for the
  // link in its place, does not write its own.
  HarvestRow row("10.1000/a");
  row.SetLink("https://files.example/" + std::string(1978, 'a'));
  const RowsView rows(&row, 300'000, [](const void* one, std::size_t) -> const HarvestRow& {
    return *static_cast<const HarvestRow*>(one);
  });
  fs::create_symlink(folder.Path("nowhere"), folder.Path("采集结果.csv"));
  const TextList failures = ExportLinks(rows, folder.path().string());
  EXPECT_EQ(failures, (TextList{"无法写入 " + folder.Path("采集到的.txt") + "：内存不足",
                                "无法写入 " + folder.Path("采集结果.csv") + "：" + std::string(kSymlinkRefused)}));
  EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), "old links");
  EXPECT_EQ(ReadFileBytes(folder.Path("没采集到的.txt")), "");
  EXPECT_EQ(NamesIn(folder.path()), (std::vector<std::string>{"没采集到的.txt", "采集到的.txt", "采集结果.csv"}));
}

TEST(ExportMemoryTest, AFileThatDoesNotFitKeepsItsOldContentInASmallAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit in a small address space";
#endif
  if (std::system("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "prlimit is missing";
  const Rerun inner = RerunUnder({"prlimit", "--as=" + std::to_string(512 << 20)},
                                 "ExportMemoryTest.AFileThatDoesNotFitKeepsItsOldContent", "DH_EXPORT_MEMORY");
  ExpectInnerTestsPassed(inner, 1);
}

}  // namespace
