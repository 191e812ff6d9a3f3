// `doi-harvest collect` and the files it makes in a folder it did not make:
// a link put in the place of any of them is never followed and the user is
// told; a folder whose list file another front end holds is refused naming
// that front end; standard output and error that take nothing are failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch_run.h"
#include "engine/export.h"
#include "listfile/list_store.h"
#include "domain/outcome.h"
#include "http_servers.h"
#include "domain/report.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "store/store.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string Pdf() { return "%PDF-1.7\nthe article\n%%EOF\n"; }

// Each name of the output folder the command writes, a link to a file
// outside in its place: the file outside keeps its bytes, the link stays,
// and standard error names the place; the exit status says what could not
// be written. The link to a PDF in pdf/ is not taken for the file already
// there, nor is the file asked for.
TEST_F(BatchTest, ALinkInThePlaceOfAnyFileItMakesIsNeverFollowed) {
  struct Case {
    std::string name;
    int status;
  };
  const Case cases[] = {
      {std::string(kCollectedFileName), 1},
      {std::string(kUncollectedFileName), 1},
      {std::string(kReportFileName), 1},
      {"pdf/10.1000_a.pdf", 0},
      {"pdf", 1},
      {std::string(kListFileName), kNotSavedExitCode},
      {std::string(kListFileName) + std::string(kLockFileSuffix), kNotSavedExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("/files/a.pdf")}}, {"/files/a.pdf", {.body = Pdf()}}});
    TempFolder outside;
    const std::string target = outside.Write("precious.pdf", Pdf());
    TempFolder out;
    std::filesystem::create_directory(out.Path("pdf"));
    const std::string placed = out.Path(c.name);
    if (c.name == "pdf") {
      std::filesystem::remove(placed);
      std::filesystem::create_directory_symlink(outside.path(), placed);
    } else {
      std::filesystem::create_symlink(target, placed);
    }
    const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n");

    const Ran outcome =
        Run({"collect", input, "--mirror", mirror.host(), "--out", out.path().string(), "--download"});
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(std::string(kSymlinkRefused)));
    EXPECT_THAT(outcome.err, HasSubstr(c.name == "pdf/10.1000_a.pdf" ? "10.1000_a.pdf " : placed + "："));
    EXPECT_EQ(ReadFileBytes(target), Pdf());
    EXPECT_EQ(NamesIn(outside.path()), std::vector<std::string>{"precious.pdf"});
    EXPECT_TRUE(std::filesystem::is_symlink(placed));
    int fileRequests = 0;
    for (const MirrorRequest& request : mirror.Requests()) fileRequests += request.line == "GET /files/a.pdf HTTP/1.1";
    EXPECT_EQ(fileRequests, c.name == "pdf" || c.name == "pdf/10.1000_a.pdf" ? 0 : 1);
  }
}

// Either front end started on a folder whose list file the other holds
// says what holds it, the same way, and ends with status 4: a window cannot
// hand its files to a collect run, and waits for no answer from it.
TEST_F(ProgramTest, EachFrontEndNamesTheOtherHoldingTheFolder) {
  const std::string data = folder_.Path("data");
  const std::string folder = data + "/doi-harvest";
  const std::vector<std::string> env =
      EnvironmentWith({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen", "DOI_HARVEST_MIRROR=",
                       "XDG_CONFIG_HOME=" + folder_.Path("config"), "XDG_DATA_HOME=" + data});
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n");

  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}}});
  mirror.Hold("/10.1000/a");
  {
    Child collect({DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out", folder}, env, -1,
                  folder_.Path("collect.out"), folder_.Path("collect.err"));
    ASSERT_TRUE(WaitUntil([&] { return mirror.Holding(); }, 60s));
    Child window({DOI_HARVEST_PROGRAM, input}, env, -1, folder_.Path("window.out"), folder_.Path("window.err"));
    const auto started = std::chrono::steady_clock::now();
    const std::optional<int> status = window.WaitFor(60s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), kStoreInUseExitCode);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "it waited for a window to take its files";
    EXPECT_THAT(ReadFileBytes(folder_.Path("window.err")),
                HasSubstr("doi-harvest：" + InUseMessage(folder, collect.pid(), kCollectHolder) + "\n"));
    EXPECT_EQ(InUseMessage(folder, collect.pid(), kCollectHolder),
              "另一个 doi-harvest 正在使用 " + folder + "（collect 命令，pid " + std::to_string(collect.pid()) + "）");
  }
  mirror.Release();

  Child window({DOI_HARVEST_PROGRAM}, env, -1, folder_.Path("window.out"), folder_.Path("window.err"));
  const std::string lock = folder + "/" + std::string(kListFileName) + std::string(kLockFileSuffix);
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(lock) == std::to_string(window.pid()) + " window\n"; }, 60s));
  Child collect({DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out", folder}, env, -1,
                folder_.Path("out"), folder_.Path("err"));
  const Ran refused = Finish(collect);
  EXPECT_EQ(refused.status, kStoreInUseExitCode);
  EXPECT_EQ(refused.err, "doi-harvest：另一个 doi-harvest 正在使用 " + folder + "（窗口，pid " +
                             std::to_string(window.pid()) + "）\n");
}

// Standard output or error on a full disk (/dev/full): the run says so where
// it can and ends with status 1, also when the links it could not write
// into their file were to go there. A reader gone away (| true) is none.
TEST_F(ProgramTest, StandardOutputOrErrorThatTakeNothingFailTheRun) {
  {
    StoreOpening opening = OpenStore(folder_.Path(std::string(kListFileName)));
    ASSERT_TRUE(opening.store) << opening.error;
    std::string error;
    ASSERT_TRUE(opening.store->PutRows(
        std::vector<PlacedRow>{
            {.pos = 0,
             .row = {.doi = "10.1000/a",
                     .result = {.link = "https://files.example/a.pdf", .outcome = static_cast<int>(OutcomeKind::kFound)}}}},
        &error))
        << error;
  }
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n");
  MirrorServer mirror({});
  struct Case {
    const char* name;
    bool fullOut, fullErr, linkedExport;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"summary lost", true, false, false, 1, "doi-harvest：无法写入标准输出：磁盘空间不足\n"},
      {"links lost too", true, false, true, 1, "doi-harvest：无法写入标准输出：磁盘空间不足；未能写入文件的链接也没有输出\n"},
      {"standard error lost", false, true, false, 1, ""},
      {"both taken", false, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string links = folder_.Path(std::string(kCollectedFileName));
    std::filesystem::remove(links);
    if (c.linkedExport) std::filesystem::create_symlink(folder_.Path("elsewhere"), links);
    Child child({DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()},
                Environment(), -1, c.fullOut ? "/dev/full" : folder_.Path("out"),
                c.fullErr ? "/dev/full" : folder_.Path("err"));
    const std::optional<int> status = child.WaitFor(60s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.status);
    if (!c.fullErr) {
      const std::string err = ReadFileBytes(folder_.Path("err"));
      if (*c.said != '\0') {
        EXPECT_THAT(err, HasSubstr(c.said));
      } else {
        EXPECT_EQ(err.find("标准输出"), std::string::npos) << err;
      }
    }
  }
  EXPECT_TRUE(mirror.Requests().empty());
}

}  // namespace

namespace {

// --print-links: standard output holds the links alone, each as it comes,
// absolute, one a line, LF-terminated; a row that repeats a DOI prints
// nothing more; the summary goes to standard error; the two text files keep
// their CR LF. On a full disk the run says so and ends with status 1.
TEST_F(ProgramTest, PrintLinksPutsOnlyTheLinksOnStandardOutput) {
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("/files/a.pdf")}},
                       {"/10.1000/b", {.body = "<p>no button</p>"}},
                       {"/10.1000/c", {.body = DownloadButtonPage("https://files.example/c.pdf")}}});
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/A\r\n10.1000/c\r\n");
  const std::string fileA = "http://" + mirror.host() + "/files/a.pdf";
  struct Case {
    const char* name;
    bool fullOut;
    int status;
  };
  for (const Case& c : {Case{"links", false, 0}, Case{"standard output full", true, 1}}) {
    SCOPED_TRACE(c.name);
    const std::string out = folder_.Path(std::string(c.name) + ".out");
    const std::string err = folder_.Path(std::string(c.name) + ".err");
    Child child({DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out", folder_.path().string(),
                 "--print-links", "--fresh"},
                Environment(), -1, c.fullOut ? "/dev/full" : out, err);
    const std::optional<int> status = child.WaitFor(kDeadline);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << ReadFileBytes(err);
    if (c.fullOut) {
      EXPECT_THAT(ReadFileBytes(err), HasSubstr("doi-harvest：无法写入标准输出：磁盘空间不足\n"));
      continue;
    }
    EXPECT_EQ(ReadFileBytes(out), fileA + "\nhttps://files.example/c.pdf\n");
    EXPECT_THAT(ReadFileBytes(err), HasSubstr("完成：共 4 行，请求 3 行"));
    EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)),
              "\r\n" + fileA + "\r\n" + fileA + "\r\nhttps://files.example/c.pdf");
  }
}

}  // namespace
