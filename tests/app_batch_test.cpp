// `doi-harvest collect`: in this process with the pause recorded, and as the
// real program for its command line and its stop signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch/batch.h"
#include "app/batch/settings.h"
#include "batch_run.h"
#include "child_process.h"
#include "collect_recorder.h"
#include "engine/collect.h"
#include "engine/export.h"
#include "domain/report.h"
#include "domain/intake.h"
#include "deadline.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "store/store.h"
#include "stored_rows.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

const char kDois[] = "10.1000/a\r\n10.1000/b\r\n10.1000/c\r\n";

std::map<std::string, MirrorPage> Pages() {
  return {{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
          {"/10.1000/b", {.body = "<p>no button</p>"}},
          {"/10.1000/c", {.body = DownloadButtonPage("https://files.example/c.pdf")}}};
}

TEST_F(BatchTest, WritesWhatTheWindowsExportWrites) {
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", kDois);
  const Ran outcome = Run({"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(pauses_.Taken(), std::vector<int>(3, 8000));

  // The window's way: intake, the run, the export, into a folder of its own.
  TempFolder windowFolder;
  HarvestList list;
  OnFileDropped(list, input);
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = pauses_.Clock()});
  ASSERT_TRUE(ExportLinks(list, windowFolder.path().string()).empty());
  for (std::string_view name : {kCollectedFileName, kUncollectedFileName}) {
    EXPECT_EQ(ReadFileBytes(folder_.Path(name)), ReadFileBytes(windowFolder.Path(name))) << name;
  }
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), "\r\nhttps://files.example/a.pdf\r\nhttps://files.example/c.pdf");
  EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), "\r\n10.1000/b");

  EXPECT_THAT(outcome.out, ::testing::MatchesRegex("完成：共 3 行，请求 3 行，保留 0 行，找到 2 个链接，用时 [0-9]+:[0-5][0-9]"
                                                   "（找到 2，无按钮 1，错误 0，人机验证 0，限流 0）；文件在 " +
                                                   folder_.path().string() + "\n"));
  EXPECT_THAT(outcome.err, ::testing::HasSubstr("[1/3] 10.1000/a：找到链接（" + mirror.host() + "），剩余约 0:16\n"));
  EXPECT_THAT(outcome.err, ::testing::HasSubstr("[2/3] 10.1000/b：页面无下载按钮（" + mirror.host() + "）"));
}

TEST_F(BatchTest, RunningAgainKeepsDefiniteAnswersAndTheFlagsAskThemAgain) {
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", kDois);
  const std::vector<std::string> args = {"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()};
  ASSERT_EQ(Run(args).status, 0);
  EXPECT_TRUE(std::filesystem::exists(folder_.Path(kListFileName)));
  const std::string collected = ReadFileBytes(folder_.Path(kCollectedFileName));
  const std::string uncollected = ReadFileBytes(folder_.Path(kUncollectedFileName));
  // The report's lines: the mark and titles, then a, b and c.
  const TextList report = SplitText(ReadFileBytes(folder_.Path(kReportFileName)), "\r\n");
  ASSERT_EQ(report.size(), 4u);

  struct Case {
    const char* flag;
    std::vector<std::string> requested;
    std::string kept;
  };
  const Case cases[] = {
      // Two links and a page without a button: all definite, nothing asked.
      {nullptr, {}, "共 3 行，保留 3 行上次的结果，不再请求（找到链接 2 行，页面无下载按钮 1 行）"},
      {"--retry-all", {"/10.1000/b"}, "共 3 行，保留 2 行上次的结果，不再请求（找到链接 2 行）"},
      {"--fresh", {"/10.1000/a", "/10.1000/b", "/10.1000/c"}, "共 3 行，保留 0 行上次的结果，不再请求\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "again");
    pauses_.Clear();
    const std::size_t before = mirror.Requests().size();
    std::vector<std::string> again = args;
    if (c.flag) again.push_back(c.flag);
    const Ran outcome = Run(again);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.err, ::testing::HasSubstr(c.kept));
    std::vector<std::string> requested;
    const std::vector<MirrorRequest> requests = mirror.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) requested.push_back(requests[i].line);
    std::vector<std::string> expected;
    for (const std::string& target : c.requested) expected.push_back("GET " + target + " HTTP/1.1");
    EXPECT_EQ(requested, expected);
    // A gap after each request but the first, and one at the end: none
    // for a row kept.
    EXPECT_EQ(pauses_.Taken(), std::vector<int>(c.requested.size(), 8000));
    EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), collected);
    EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), uncollected);
    if (!c.flag) {
      // A kept row's report line is the one of the run that found its
      // link: outcome, mirror and time of that request.
      const TextList again = SplitText(ReadFileBytes(folder_.Path(kReportFileName)), "\r\n");
      ASSERT_EQ(again.size(), 4u);
      EXPECT_EQ(again, report);
      EXPECT_THAT(again[1], ::testing::HasSubstr(",找到,找到链接," + mirror.host() + ","));
    }
  }
}

TEST_F(BatchTest, FiveUnreachableRowsStopTheRunExportAndExitThree) {
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n10.1000/x1\r\n10.1000/x2\r\n10.1000/x3\r\n10.1000/x4\r\n10.1000/x5\r\n10.1000/c");
  // With the second mirror a test mirror, row a is found there and the rest
  // are 404s; with a mirror that limits every x row, those five hold.
  std::map<std::string, MirrorPage> limited;
  for (const char* target : {"/10.1000/x1", "/10.1000/x2", "/10.1000/x3", "/10.1000/x4", "/10.1000/x5"}) {
    limited[target] = {.status = 429, .headers = {{"Retry-After", "1"}}};
  }
  MirrorServer limiting(limited);
  const Ran outcome =
      Run({"collect", input, "--mirror", closed + "," + mirror.host(), "--out", folder_.path().string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;  // the 404s on the second mirror are no reason to hold

  // --fresh: the first run's link for row a is not taken from the store.
  const Ran held = Run({"collect", input, "--mirror", closed + ", " + limiting.host(), "--out",
                            folder_.path().string(), "--fresh"});
  EXPECT_EQ(held.status, 3) << held.err;
  EXPECT_NE(held.err.find("doi-harvest：已停止：镜像连续 5 行无法访问（最近一次："), std::string::npos) << held.err;
  // One line per row waited for, not one a second: the wait asked for is
  // within the server's gap.
  EXPECT_NE(held.err.find("[2] 镜像 " + limiting.host() + " 限流，8 秒后重试\n"), std::string::npos) << held.err;
  EXPECT_EQ(held.err.find("7 秒后重试"), std::string::npos) << held.err;
  EXPECT_NE(held.out.find("已停止：共 7 行，请求 6 行"), std::string::npos) << held.out;
  // Exported as a stop exports: every row not found is in the second file.
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), "");
  EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), "\r\n10.1000/a\r\n10.1000/x1\r\n10.1000/x2\r\n10.1000/x3\r\n10.1000/x4\r\n10.1000/x5\r\n10.1000/c");
  EXPECT_TRUE(ReadFileBytes(folder_.Path(kReportFileName)).starts_with("\xEF\xBB\xBF"));
}

TEST_F(BatchTest, FailuresGiveTheirExitStatusAndNameTheCause) {
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", kDois);
  const std::string notAFolder = folder_.Write("file", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inErr;
  };
  const Case cases[] = {
      {{"collect", input}, 2, "未设置镜像"},
      {{"collect", input, "--mirror", "ftp://" + mirror.host()}, 2, "镜像地址无效"},
      {{"collect", input, "--mirror", "http://" + mirror.host() + "/x"}, 2, "镜像地址无效"},
      {{"collect", input, "--mirror", "a b"}, 2, "用 doi-harvest --help 查看用法"},
      {{"collect", input, "--mirror", mirror.host() + ",x/y"}, 2, "第 2 个镜像“x/y”"},
      {{"collect", folder_.Path("missing.txt"), "--mirror", mirror.host()}, 1,
       "无法读取 " + folder_.Path("missing.txt") + "：没有那个文件或目录"},
      {{"collect", folder_.path().string(), "--mirror", mirror.host()}, 1,
       folder_.path().string() + "：不是普通文件（是文件夹）"},
      // Never read, so nothing blocks.
      {{"collect", "/dev/zero", "--mirror", mirror.host()}, 1, "/dev/zero：不是普通文件（是设备）"},
      // The output folder is tried before the first request, not after the job.
      {{"collect", input, "--mirror", mirror.host(), "--out", notAFolder}, 1,
       "无法写入文件夹 " + notAFolder + "：不是目录"},
      // So is the PDF folder, with --download only.
      {{"collect", input, "--mirror", mirror.host(), "--out", folder_.Path("pdfout"), "--download"}, 1,
       "无法写入 PDF 文件夹 " + folder_.Path("pdfout/pdf") + "：不是文件夹"},
  };
  std::filesystem::create_directory(folder_.Path("pdfout"));
  folder_.Write("pdfout/pdf", "a file where the folder would be");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Ran outcome = Run(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
    EXPECT_TRUE(mirror.Requests().empty());
    EXPECT_TRUE(pauses_.Taken().empty());
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 3) << "a file was left behind";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path("pdfout")), {}), 1) << "a file was left behind";
}

TEST_F(BatchTest, LinksGoToStandardOutputWhenTheExportFails) {
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", kDois);
  const std::string outDir = folder_.Path("out");
  std::filesystem::create_directory(outDir);
  // The folder goes away during the run, after the check.
  const Ran outcome = Run({"collect", input, "--mirror", mirror.host(), "--out", outDir},
                              [&] { std::filesystem::remove_all(outDir); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find(JoinPath(outDir, kCollectedFileName) + "：没有那个文件或目录"), std::string::npos)
      << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("https://files.example/a.pdf\nhttps://files.example/c.pdf\n完成："))
      << outcome.out;
}

TEST_F(BatchTest, ProgressShowsControlBytesEscaped) {
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", "10.1000/\x1b]0;owned\a\r\n10.1000/a\tb\x7f");
  const Ran outcome = Run({"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // A control byte ends a DOI: the first line holds none, the second 10.1000/a.
  EXPECT_NE(outcome.err.find("[1/2] 10.1000/\\x1b]0;owned\\x07：不是 DOI"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("[2/2] 10.1000/a\\x09b\\x7f：找到链接"), std::string::npos) << outcome.err;
  for (char c : outcome.err) {
    EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << int(c);
  }
  // The files keep the DOIs' bytes.
  EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), "\r\n10.1000/\x1b]0;owned\a");
}

TEST(SettingsTest, ASaveThatCannotBeWrittenIsReported) {
  TempFolder folder;
  // The settings folder would have to be inside a regular file.
  const std::string notAFolder = folder.Write("plain", "x");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(notAFolder));
  std::string error;
  const bool saved = SaveMirror("127.0.0.1:1", &error);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
  EXPECT_FALSE(saved);
  EXPECT_NE(error.find("无法写入设置文件 " + notAFolder), std::string::npos) << error;
  EXPECT_TRUE(SaveMirror("127.0.0.1:2"));
  EXPECT_EQ(LoadSavedMirror(), "127.0.0.1:2");
  EXPECT_TRUE(SaveMirror(""));
}

TEST_F(ProgramTest, CommandLineAnswers) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOut, inErr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "用法：doi-harvest", ""},
      {{"collect", "--help"}, 0, "用法：doi-harvest", ""},
      {{"--version"}, 0, "DOI Harvest", ""},
      {{"collect"}, 2, "", "collect 需要一个 DOI 文件"},
      {{"collect", "x.txt", "--bogus"}, 2, "", "未知选项：--bogus"},
      {{"collect", "x.txt"}, 2, "", "未设置镜像"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto child = Start(c.args);
    const Ran outcome = Finish(*child);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.out.find(c.inOut), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
    // A usage error is one line: the reason and where the usage is, not the usage.
    if (c.status == 2) {
      EXPECT_THAT(outcome.err, ::testing::EndsWith("。用 doi-harvest --help 查看用法\n"));
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
      EXPECT_EQ(outcome.err.find("用法："), std::string::npos) << outcome.err;
    }
  }
}

class SignalTest : public ProgramTest {
 protected:
  // Waits until the mirror holds a request of the child's open; false (and
  // a failure saying how the child ended) when the child ends first.
  static bool WaitUntilHeld(const MirrorServer& mirror, Child& child) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!mirror.Holding() && std::chrono::steady_clock::now() < deadline) {
      if (const std::optional<int> status = child.WaitFor(10ms)) {
        ADD_FAILURE() << "the program ended first: "
                      << (WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status))
                                                : "status " + std::to_string(WEXITSTATUS(*status)));
        return false;
      }
    }
    EXPECT_TRUE(mirror.Holding());
    return mirror.Holding();
  }

  // Stops the program while the mirror holds the request of held open, and
  // returns how it ended.
  Ran StopWhileHeld(MirrorServer& mirror, const std::string& held, int signal, const std::string& input) {
    mirror.Hold(held);
    // --fresh: every case starts with no results kept from the one before.
    auto child = Start({"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string(), "--fresh"});
    if (!WaitUntilHeld(mirror, *child)) return {};
    ::kill(child->pid(), signal);
    Ran outcome = Finish(*child);
    mirror.Release();
    return outcome;
  }
};

TEST_F(SignalTest, StopSignalsAbortTheRequestAndExportTheRowsDone) {
  struct Case {
    const char* held;  // the request the mirror holds open when the signal comes
    int signal;
    int status;
    const char *collected, *uncollected, *summary;
  };
  const Case cases[] = {
      // The first row is done (and paused after) before the second is held.
      {"/10.1000/b", SIGINT, 130, "\r\nhttps://files.example/a.pdf", "\r\n10.1000/b\r\n10.1000/c",
       "已停止：共 3 行，请求 2 行，保留 0 行，找到 1 个链接"},
      {"/10.1000/a", SIGTERM, 143, "", "\r\n10.1000/a\r\n10.1000/b\r\n10.1000/c",
       "已停止：共 3 行，请求 1 行，保留 0 行，找到 0 个链接"},
      // Closing the terminal stops the job as SIGTERM does.
      {"/10.1000/a", SIGHUP, 129, "", "\r\n10.1000/a\r\n10.1000/b\r\n10.1000/c",
       "已停止：共 3 行，请求 1 行，保留 0 行，找到 0 个链接"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    MirrorServer mirror(Pages());
    const std::string input = folder_.Write("dois.txt", kDois);
    const Ran outcome = StopWhileHeld(mirror, c.held, c.signal, input);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), c.collected);
    EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), c.uncollected);
    EXPECT_NE(outcome.out.find(c.summary), std::string::npos) << outcome.out;
  }
}

// The window's start without a display (DISPLAY empty): options are checked
// first, then one line instead of Qt's abort.
TEST_F(ProgramTest, WindowStartWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    std::string inErr;
    bool usage;
  };
  const Case cases[] = {
      {{"--bogus"}, "未知选项：--bogus", true},
      {{"--mirror", "http://h/x"}, "镜像地址无效“http://h/x”", true},
      {{"--mirror=a b", "x.txt"}, "镜像地址无效", true},
      {{}, "窗口需要图形界面", false},
      {{"--mirror", "127.0.0.1:8080,m.example.org", "x.txt"}, "doi-harvest collect 不需要", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inErr);
    auto child = Start(c.args);
    const Ran outcome = Finish(*child);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("用 doi-harvest --help 查看用法") != std::string::npos, c.usage) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
}

// Without --out the files go into the program's folder, or, when that cannot
// be written (an installed program), into the current folder. The program is
// a copy in a folder mounted read-only in a mount namespace of the test's
// own, as the root user writes into any folder that is merely not writable.
TEST_F(ProgramTest, WithoutOutTheFilesGoWhereTheyCanBeWritten) {
  {
    Child probe({"unshare", "-m", "sh", "-c", "mount --bind -o ro / /mnt"}, EnvironmentWith({}));
    const std::optional<int> status = probe.WaitFor(kDeadline);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      GTEST_SKIP() << "no mount namespace with a read-only bind mount here (unshare -m needs CAP_SYS_ADMIN)";
    }
  }
  MirrorServer mirror(Pages());
  const std::string programFolder = folder_.Path("bin");
  const std::string current = folder_.Path("current");
  std::filesystem::create_directories(programFolder);
  std::filesystem::create_directories(current);
  const std::string program = programFolder + "/doi-harvest";
  std::filesystem::copy_file(DOI_HARVEST_PROGRAM, program);
  const std::string input = folder_.Write("dois.txt", "");  // no rows: no pause to wait for
  const std::vector<std::string> env =
      EnvironmentWith({"DOI_HARVEST_MIRROR=", "XDG_CONFIG_HOME=" + folder_.Path("config")});
  struct Case {
    bool readOnly;
    std::string expected;
  };
  for (const Case& c : {Case{false, programFolder}, Case{true, current}}) {
    SCOPED_TRACE(c.expected);
    const std::string script = std::string(c.readOnly ? "mount --bind -o ro \"$1\" \"$1\" && " : "") +
                               "cd \"$2\" && exec \"$1/doi-harvest\" collect \"$3\" --mirror \"$4\"";
    Child child({"unshare", "-m", "sh", "-c", script, "sh", programFolder, current, input, mirror.host()}, env, -1,
                folder_.Path("out"), folder_.Path("err"));
    const Ran outcome = Finish(child);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("；文件在 " + c.expected + "\n"), std::string::npos) << outcome.out;
    for (std::string_view name : {kCollectedFileName, kUncollectedFileName}) {
      EXPECT_TRUE(std::filesystem::exists(JoinPath(c.expected, name))) << name;
      std::filesystem::remove(JoinPath(c.expected, name));
    }
  }
}

// An installed program's folder takes no files without --out, even when
// this user (root) may write there: one on PATH, and /usr/local/bin (a
// folder of the test's own bound there in a mount namespace of its own).
TEST_F(ProgramTest, AnInstalledProgramsFolderTakesNoFiles) {
  MirrorServer mirror(Pages());
  const std::string programFolder = folder_.Path("bin");
  const std::string current = folder_.Path("current");
  const std::string usrLocalBin = folder_.Path("usr-local-bin");
  for (const std::string& made : {programFolder, current, usrLocalBin}) std::filesystem::create_directories(made);
  std::filesystem::copy_file(DOI_HARVEST_PROGRAM, programFolder + "/doi-harvest");
  const std::string input = folder_.Write("dois.txt", "");  // no rows: no pause to wait for
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string path;
  };
  const std::string run = "cd \"$1\" && exec \"$2/doi-harvest\" collect \"$3\" --mirror \"$4\"";
  const std::vector<Case> cases = {
      {"on PATH", {"sh", "-c", run, "sh", current, programFolder, input, mirror.host()},
       programFolder + ":/usr/bin:/bin"},
      {"/usr/local/bin",
       {"unshare", "-m", "sh", "-c",
        "mount --bind \"$5\" /usr/local/bin && cp \"$2/doi-harvest\" /usr/local/bin/ && set -- \"$1\" /usr/local/bin "
        "\"$3\" \"$4\" && " + run,
        "sh", current, programFolder, input, mirror.host(), usrLocalBin},
       "/usr/bin:/bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.command,
                EnvironmentWith({"PATH=" + c.path, "DOI_HARVEST_MIRROR=", "XDG_CONFIG_HOME=" + folder_.Path("config")}),
                -1, folder_.Path("out"), folder_.Path("err"));
    const Ran outcome = Finish(child);
    if (c.name == "/usr/local/bin" && outcome.err.find("mount") != std::string::npos) {
      GTEST_SKIP() << "no mount namespace here (unshare -m needs CAP_SYS_ADMIN): " << outcome.err;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.out, ::testing::HasSubstr("；文件在 " + current + "\n"));
    EXPECT_TRUE(std::filesystem::exists(JoinPath(current, kCollectedFileName)));
    std::filesystem::remove(JoinPath(current, kCollectedFileName));
    EXPECT_EQ(NamesIn(programFolder), std::vector<std::string>{"doi-harvest"});
    EXPECT_EQ(NamesIn(usrLocalBin), c.name == "on PATH" ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"doi-harvest"});
  }
}

TEST_F(ProgramTest, AKilledRunGoesOnWhereItStoppedWhenRunAgain) {
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", kDois);
  const std::vector<std::string> args = {"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()};
  mirror.Hold("/10.1000/b");
  {
    auto child = Start(args);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!mirror.Holding() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(mirror.Holding());
    ::kill(child->pid(), SIGKILL);
    const std::optional<int> status = child->WaitFor(kDeadline);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
  }
  mirror.Release();
  const std::size_t before = mirror.Requests().size();

  auto again = Start(args);
  const Ran outcome = Finish(*again);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("共 3 行，保留 1 行上次的结果"), std::string::npos) << outcome.err;
  const std::vector<MirrorRequest> requests = mirror.Requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].line, "GET /10.1000/b HTTP/1.1");
  EXPECT_EQ(requests[before + 1].line, "GET /10.1000/c HTTP/1.1");

  // One uninterrupted run, in this process, into a folder of its own.
  TempFolder whole;
  std::ostringstream out, err;
  const CommandLine line =
      ParseCommandLine({"collect", input, "--mirror", mirror.host(), "--out", whole.path().string()});
  PauseRecorder instant;
  ASSERT_EQ(RunCollectCommand(line, out, err, {.job = {.clock = instant.Clock()}}), 0) << err.str();
  for (std::string_view name : {kCollectedFileName, kUncollectedFileName}) {
    EXPECT_EQ(ReadFileBytes(folder_.Path(name)), ReadFileBytes(whole.Path(name))) << name;
  }
}

// A pipe whose reader has gone: writing into it fails with EPIPE (and raises
// SIGPIPE).
struct ClosedPipe {
  ClosedPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    writer = fds[1];
  }
  ~ClosedPipe() { ::close(writer); }
  int writer = -1;
};

TEST_F(SignalTest, ClosedPipesDoNotEndTheRun) {
  struct Case {
    const char* name;
    const char* held;  // the request held when the run is stopped
    bool closedOut;    // standard output closed, else standard error
    const char *collected, *uncollected;
  };
  const Case cases[] = {
      // The first progress line fails; the run goes on to the second row.
      {"stderr", "/10.1000/b", false, "\r\nhttps://files.example/a.pdf", "\r\n10.1000/b\r\n10.1000/c"},
      // `doi-harvest collect ... | true`: the summary line fails.
      {"stdout", "/10.1000/a", true, "", "\r\n10.1000/a\r\n10.1000/b\r\n10.1000/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorServer mirror(Pages());
    mirror.Hold(c.held);
    const std::string input = folder_.Write("dois.txt", kDois);
    const int file = ::open(folder_.Path("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    std::unique_ptr<Child> child;
    {
      ClosedPipe pipe;
      child = std::make_unique<Child>(
          std::vector<std::string>{DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror.host(), "--out",
                                   folder_.path().string(), "--fresh"},
          EnvironmentWith({"DOI_HARVEST_MIRROR=", "XDG_CONFIG_HOME=" + folder_.Path("config")}),
          Child::Streams{.out = c.closedOut ? pipe.writer : file, .err = c.closedOut ? file : pipe.writer});
    }
    ::close(file);
    if (!WaitUntilHeld(mirror, *child)) continue;
    ::kill(child->pid(), SIGTERM);
    const Ran outcome = Finish(*child);
    mirror.Release();
    EXPECT_EQ(outcome.status, 143);
    EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), c.collected);
    EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), c.uncollected);
  }
}

TEST_F(SignalTest, SignalsDuringTheExportAreNotedAndTheExportFinishes) {
  // A list long enough that its export takes a while.
  std::string dois;
  std::string expected;
  for (int i = 0; i < 400000; ++i) {
    const std::string doi = "10.1000/row" + std::to_string(i);
    dois += doi + "\r\n";
    expected += "\r\n" + doi;
  }
  const std::string input = folder_.Write("dois.txt", dois);
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/row0");
  auto child = Start({"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()});
  ASSERT_TRUE(WaitUntilHeld(mirror, *child));
  // The whole list is in once the rows kept are told.
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(folder_.Path("err")).find("保留") != std::string::npos; }, kDeadline));

  // SIGTERM again and again: the first stops the job, the others come
  // during the export.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::optional<int> status;
  int sent = 0;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    ::kill(child->pid(), SIGTERM);
    ++sent;
    status = child->WaitFor(1ms);
  }
  mirror.Release();
  ASSERT_TRUE(status.has_value());
  EXPECT_GT(sent, 2);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 143);
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), "");
  EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), expected);
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".txt."), std::string::npos) << entry.path() << " left behind";
  }
}

}  // namespace

namespace {

std::string PdfBytes(std::size_t n) { return "%PDF-1.7\n" + PatternBytes(n) + "\n%%EOF\n"; }

// A mirror and a file host. The mirror's pages link to a file it serves
// itself with a path only, to one on the file host without a scheme, and to
// an HTML page.
struct FileSites {
  FileSites(const std::string& a, const std::string& c)
      : files({{"/files/c.pdf", {.body = c}}}),
        self("//127.0.0.1:" + std::to_string(files.port())),
        mirror({{"/10.1000/a", {.body = DownloadButtonPage("/files/a.pdf")}},
                {"/10.1000/b", {.body = "<p>no button</p>"}},
                {"/10.1000/c", {.body = DownloadButtonPage(self + "/files/c.pdf")}},
                {"/10.1000/d", {.body = DownloadButtonPage("/files/d")}},
                {"/files/a.pdf", {.body = a}},
                {"/files/d", {.body = "<html>log in first</html>"}}}) {}
  int Requests(const MirrorServer& server, const std::string& target) const {
    int n = 0;
    for (const MirrorRequest& request : server.Requests()) n += request.line == "GET " + target + " HTTP/1.1";
    return n;
  }
  MirrorServer files;
  const std::string self;
  MirrorServer mirror;
};

TEST_F(BatchTest, DownloadFetchesEveryLinkedPdfIntoThePdfFolder) {
  const std::string a = PdfBytes(300000);
  const std::string c = PdfBytes(77);
  FileSites sites(a, c);
  MirrorServer* mirror = &sites.mirror;
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/c\r\n10.1000/d\r\n");
  const Ran outcome =
      Run({"collect", input, "--mirror", mirror->host(), "--out", folder_.path().string(), "--download"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFileBytes(folder_.Path("pdf/10.1000_a.pdf")), a);
  EXPECT_EQ(ReadFileBytes(folder_.Path("pdf/10.1000_c.pdf")), c);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path("pdf")), {}), 2);
  // Four rows and three files, each followed by its pause.
  // One pass: each file right after its page. The mirror serves a's and
  // d's files, each a gap after the page before; c's comes from the other
  // server at once. Six requests to the mirror: six gaps, the last ending
  // the job.
  EXPECT_EQ(pauses_.Taken(), std::vector<int>(6, 8000));
  EXPECT_THAT(outcome.out, ::testing::HasSubstr("保存 2 个 PDF，跳过 0 个，失败 1 个\n"));
  EXPECT_THAT(outcome.err, ::testing::HasSubstr("[1/4] 10.1000/a：已保存 pdf/10.1000_a.pdf（300016 字节）\n"));
  EXPECT_THAT(outcome.err, ::testing::HasSubstr("[4/4] 10.1000/d：不是 PDF（HTML 页面） <http://" + mirror->host() +
                                                    "/files/d>\n"));
  const std::vector<std::string> order = {"GET /10.1000/a HTTP/1.1", "GET /files/a.pdf HTTP/1.1",
                                          "GET /10.1000/b HTTP/1.1", "GET /10.1000/c HTTP/1.1",
                                          "GET /10.1000/d HTTP/1.1", "GET /files/d HTTP/1.1"};
  std::vector<std::string> asked;
  for (const MirrorRequest& request : mirror->Requests()) asked.push_back(request.line);
  EXPECT_EQ(asked, order);

  // The links file holds each link as the page's address resolves it (a
  // downloader takes every line); the report says what became of each file.
  const std::string at = "http://" + mirror->host();
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)),
            "\r\n" + at + "/files/a.pdf\r\nhttp:" + sites.self + "/files/c.pdf\r\n" + at + "/files/d");
  const Text report = ReadFileBytes(folder_.Path(kReportFileName));
  // A page and its file are two requests.
  EXPECT_THAT(report, ::testing::HasSubstr("," + at + "/files/a.pdf,10.1000_a.pdf,已保存,2,,\r\n"));
  EXPECT_THAT(report, ::testing::HasSubstr("10.1000/b,,无按钮,页面无下载按钮"));
  EXPECT_THAT(report, ::testing::HasSubstr(",http:" + sites.self + "/files/c.pdf,10.1000_c.pdf,已保存,2,,\r\n"));
  EXPECT_THAT(report, ::testing::HasSubstr("," + at + "/files/d,,不是 PDF（HTML 页面）,2,,\r\n"));

  // The store has each file's outcome.
  StoreOpening opening = OpenStore(folder_.Path(std::string(kListFileName)));
  ASSERT_TRUE(opening.store) << opening.error;
  const auto rows = StoredRows(*opening.store);
  ASSERT_TRUE(rows && rows->size() == 4);
  EXPECT_EQ((*rows)[0].file.reason, "已保存");
  EXPECT_EQ((*rows)[0].file.name, "10.1000_a.pdf");
  EXPECT_EQ((*rows)[1].file.outcome, 0);
  EXPECT_EQ((*rows)[3].file.reason, "不是 PDF（HTML 页面）");
}

// Killed mid-file, the program leaves no part of it; run again, it fetches
// that file whole and not the one it had saved.
TEST_F(ProgramTest, DownloadKilledMidFileCompletesWhenRunAgain) {
  const std::string a = PdfBytes(1000);
  const std::string c = PdfBytes(2 << 20);
  FileSites sites(a, c);
  MirrorServer* mirror = &sites.mirror;
  sites.files.HoldMidBody("/files/c.pdf", 100000);
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\n10.1000/c\r\n");
  const std::vector<std::string> args = {"collect", input, "--mirror", mirror->host(), "--out",
                                         folder_.path().string(), "--download"};
  {
    auto child = Start(args);
    // Two rows and a file, each with its real pause, come first.
    ASSERT_TRUE(WaitUntil([&] { return sites.files.Holding(); }, kDeadline));
    ::kill(child->pid(), SIGKILL);
    const std::optional<int> status = child->WaitFor(kDeadline);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
  }
  EXPECT_EQ(ReadFileBytes(folder_.Path("pdf/10.1000_a.pdf")), a);
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("pdf/10.1000_c.pdf")));
  sites.files.Release();

  auto again = Start(args);
  const std::optional<int> status = again->WaitFor(kDeadline);
  ASSERT_TRUE(status && WIFEXITED(*status));
  const std::string out = ReadFileBytes(folder_.Path("out"));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << ReadFileBytes(folder_.Path("err"));
  EXPECT_THAT(out, ::testing::HasSubstr("保存 1 个 PDF，跳过 1 个，失败 0 个"));
  EXPECT_EQ(ReadFileBytes(folder_.Path("pdf/10.1000_c.pdf")), c);
  EXPECT_EQ(sites.Requests(*mirror, "/files/a.pdf"), 1);
  EXPECT_EQ(sites.Requests(sites.files, "/files/c.pdf"), 2);
  // Both DOIs had their links kept: no page was asked for again.
  EXPECT_EQ(sites.Requests(*mirror, "/10.1000/a"), 1);
  EXPECT_EQ(sites.Requests(*mirror, "/10.1000/c"), 1);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("pdf"))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"10.1000_a.pdf", "10.1000_c.pdf"}));
}

}  // namespace
