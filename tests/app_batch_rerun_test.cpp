// `doi-harvest collect` run again on a list file an earlier run left, as the
// real program: killed mid-job, stopped while the list is coming in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch_run.h"
#include "engine/export.h"
#include "domain/outcome.h"
#include "domain/report.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "store/store.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string Pdf(const std::string& text) { return "%PDF-1.7\n" + text + "\n%%EOF\n"; }

int RequestsFor(const MirrorServer& server, const std::string& target) {
  int n = 0;
  for (const MirrorRequest& request : server.Requests()) n += request.line == "GET " + target + " HTTP/1.1";
  return n;
}

// Whether a file holds exactly bytes; when not, how long each is and where
// they part (a diff of megabytes would take the test's memory).
::testing::AssertionResult Holds(const std::string& path, const std::string& bytes) {
  const std::string held = ReadFileBytes(path);
  if (held == bytes) return ::testing::AssertionSuccess();
  const auto parted = std::mismatch(held.begin(), held.end(), bytes.begin(), bytes.end());
  return ::testing::AssertionFailure() << path << " holds " << held.size() << " bytes, not " << bytes.size()
                                       << "; they part at byte " << (parted.first - held.begin());
}

// Every row of the list file with its results, as one text.
std::string StoredRows(const std::string& path) {
  StoreOpening opening = OpenStore(path);
  if (!opening.store) return "cannot open: " + opening.error;
  std::string rows;
  std::string error;
  opening.store->ReadRows(
      [&rows](const StoreRowView& row) {
        for (const std::string_view field : {row.doi, row.link, row.reason, row.host, row.fileName}) {
          rows.append(field);
          rows += '\t';
        }
        rows += std::to_string(row.outcome) + "\n";
      },
      &error);
  return rows + error;
}

// The report's line of a row, from its DOI on.
std::string ReportLine(const std::string& report, const std::string& doi) {
  const std::size_t at = report.find("\r\n" + doi + ",");
  if (at == std::string::npos) return "";
  return report.substr(at + 2, report.find("\r\n", at + 2) - at - 2);
}

// A DOI the list file has an answer for is that DOI in any letter case: after
// a kill -9 and a rerun, its repeat further down is not asked and takes the
// first row's answer, link and file, as it would have in one run. Were it
// asked, the mirror would give it another link.
TEST_F(ProgramTest, ARepeatInOtherCaseTakesTheAnswerTheListFileHas) {
  MirrorServer files({{"/a.pdf", {.body = Pdf("a")}}, {"/other.pdf", {.body = Pdf("other")}}});
  const std::string at = "http://127.0.0.1:" + std::to_string(files.port());
  MirrorServer mirror({{"/10.1000/ABC", {.body = DownloadButtonPage(at + "/a.pdf")}},
                       {"/10.1000/held", {.body = "<p>no button</p>"}},
                       {"/10.1000/abc", {.body = DownloadButtonPage(at + "/other.pdf")}}});
  mirror.Hold("/10.1000/held");
  const std::string input = folder_.Write("dois.txt", "10.1000/ABC\r\n10.1000/held\r\n10.1000/abc\r\n");
  const std::vector<std::string> args = {"collect", input, "--mirror", mirror.host(), "--out",
                                         folder_.path().string(), "--download"};
  {
    auto child = Start(args);
    ASSERT_TRUE(WaitUntil([&] { return mirror.Holding(); }, 60s));
    ::kill(child->pid(), SIGKILL);
    const std::optional<int> status = child->WaitFor(30s);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
  }
  mirror.Release();
  ASSERT_EQ(ReadFileBytes(folder_.Path("pdf/10.1000_ABC.pdf")), Pdf("a"));

  auto again = Start(args);
  const Ran outcome = Finish(*again);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(RequestsFor(mirror, "/10.1000/ABC"), 1);
  EXPECT_EQ(RequestsFor(mirror, "/10.1000/held"), 2);
  EXPECT_EQ(RequestsFor(mirror, "/10.1000/abc"), 0);
  EXPECT_EQ(RequestsFor(files, "/a.pdf"), 1);
  EXPECT_EQ(RequestsFor(files, "/other.pdf"), 0);
  EXPECT_EQ(NamesIn(folder_.Path("pdf")), std::vector<std::string>{"10.1000_ABC.pdf"});
  EXPECT_THAT(outcome.err, HasSubstr("[3/3] 10.1000/abc：同上（第 1 行）"));
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), "\r\n" + at + "/a.pdf\r\n" + at + "/a.pdf");
  const std::string report = ReadFileBytes(folder_.Path(kReportFileName));
  EXPECT_THAT(ReportLine(report, "10.1000/abc"), ::testing::StartsWith("10.1000/abc," + at + "/a.pdf,找到,同上（第 1 行）,"));
  EXPECT_THAT(ReportLine(report, "10.1000/abc"), ::testing::EndsWith("," + at + "/a.pdf,10.1000_ABC.pdf,同上（第 1 行）,0,,"));

  // Once more: every row stands, and nothing is asked or fetched.
  const std::size_t asked = mirror.Requests().size();
  auto third = Start(args);
  EXPECT_EQ(Finish(*third).status, 0);
  EXPECT_EQ(mirror.Requests().size(), asked);
  EXPECT_EQ(RequestsFor(files, "/a.pdf"), 1);
  EXPECT_EQ(ReportLine(ReadFileBytes(folder_.Path(kReportFileName)), "10.1000/abc"), ReportLine(report, "10.1000/abc"));
}

// A list of rows rows whose links were all found, in the folder's list file
// and as the DOI file dois.txt; the files a run on it writes.
class FinishedListTest : public ProgramTest {
 protected:
  void MakeFinishedList(int rows) {
    std::string dois;
    StoreOpening opening = OpenStore(folder_.Path(std::string(kListFileName)));
    ASSERT_TRUE(opening.store) << opening.error;
    std::vector<PlacedRow> placed;
    for (int i = 0; i < rows; ++i) {
      const std::string doi = "10.1000/row" + std::to_string(i);
      dois += doi + "\r\n";
      placed.push_back({.pos = i,
                        .row = {.doi = doi,
                                .result = {.link = "https://files.example/" + std::to_string(i) + ".pdf",
                                           .outcome = static_cast<int>(OutcomeKind::kFound),
                                           .reason = "找到链接",
                                           .host = "mirror.example",
                                           .timeMs = 1700000000000}}});
    }
    std::string error;
    ASSERT_TRUE(opening.store->PutRows(placed, &error)) << error;
    opening.store.reset();
    input_ = folder_.Write("dois.txt", dois);
    args_ = {"collect", input_, "--mirror", mirror_.host(), "--out", folder_.path().string()};
    auto whole = Start(args_);
    ASSERT_EQ(Finish(*whole).status, 0);
    collected_ = ReadFileBytes(folder_.Path(kCollectedFileName));
    report_ = ReadFileBytes(folder_.Path(kReportFileName));
    ASSERT_EQ(std::count(collected_.begin(), collected_.end(), '\n'), rows);
  }
  // The files hold what the finished run wrote.
  void ExpectFilesAsWritten() {
    EXPECT_TRUE(Holds(folder_.Path(kCollectedFileName), collected_));
    EXPECT_TRUE(Holds(folder_.Path(kUncollectedFileName), ""));
    EXPECT_TRUE(Holds(folder_.Path(kReportFileName), report_));
  }

  MirrorServer mirror_{{}};
  std::string input_;
  std::vector<std::string> args_;
  std::string collected_, report_;
};

// A finished list of 300,000 rows taken in again and stopped by each stop
// signal once the intake is well under way: the files hold the whole list
// as the list file has it, the same bytes as before, and standard error
// says the intake was cut short.
TEST_F(FinishedListTest, AStopDuringTheIntakeOfARerunLeavesTheFilesWhole) {
  ASSERT_NO_FATAL_FAILURE(MakeFinishedList(300000));

  const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signal, status] : signals) {
    SCOPED_TRACE(signal);
    auto child = Start(args_);
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(folder_.Path("err")).find("已读入 ") != std::string::npos; }, 60s));
    ::kill(child->pid(), signal);
    const Ran outcome = Finish(*child);
    EXPECT_EQ(outcome.status, status) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("时被停止；导出的文件按列表文件写出，共 300000 行\n"));
    ExpectFilesAsWritten();
  }
  EXPECT_TRUE(mirror_.Requests().empty());
}

// Run out of memory (an address space of 128 MiB and more, so that it runs
// out in the intake, the job or the export): the program says so, leaves
// no temp file, keeps every row and result of the list file and the files
// as they were, and ends with status 1.
TEST_F(FinishedListTest, OutOfMemoryIsSaidAndLosesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit in a small address space";
#endif
  if (std::system("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "prlimit is missing";
  ASSERT_NO_FATAL_FAILURE(MakeFinishedList(300000));
  const std::string list = folder_.Path(std::string(kListFileName));
  const std::string stored = StoredRows(list);
  int ranOut = 0;
  for (const int mib : {128, 160, 192, 224, 256, 320, 384}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    std::vector<std::string> args = {"prlimit", "--as=" + std::to_string(mib << 20), DOI_HARVEST_PROGRAM};
    args.insert(args.end(), args_.begin(), args_.end());
    Child child(args, Environment(), -1, folder_.Path("out"), folder_.Path("err"));
    const Ran outcome = Finish(child);
    const bool memory = outcome.err.find("内存不足") != std::string::npos;
    ranOut += memory;
    EXPECT_EQ(outcome.status, memory ? 1 : 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("terminate"), std::string::npos) << outcome.err;
    for (const std::string& name : NamesIn(folder_.path())) EXPECT_FALSE(name.ends_with(".part")) << name;
    ExpectFilesAsWritten();
    EXPECT_TRUE(StoredRows(list) == stored) << "the list file changed";
  }
  EXPECT_GT(ranOut, 0);
  std::printf("memory ran out under %d of 7 limits\n", ranOut);
}

}  // namespace
