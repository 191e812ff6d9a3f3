// `doi-harvest collect`: in this process with the pause recorded, and as the
// real program for its command line and its stop signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch.h"
#include "app/settings.h"
#include "child_process.h"
#include "harvest/collect.h"
#include "harvest/export.h"
#include "harvest/report.h"
#include "harvest/intake.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

const char kDois[] = "10.1000/a\r\n10.1000/b\r\n10.1000/c\r\n";

std::map<std::string, MirrorPage> Pages() {
  return {{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
          {"/10.1000/b", {.body = "<p>no button</p>"}},
          {"/10.1000/c", {.body = DownloadButtonPage("https://files.example/c.pdf")}}};
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SaveMirror(""));  // an empty setting counts as none
  }

  Outcome Run(const std::vector<std::string>& args) {
    const CommandLine line = ParseCommandLine(args);
    EXPECT_EQ(line.mode, CommandMode::kCollect);
    std::ostringstream out, err;
    const int status = RunCollectCommand(line, out, err, {.delay = RecordPause()});
    return {status, out.str(), err.str()};
  }

  // The pauses are recorded and take no time.
  DelayFunction RecordPause() {
    return [this](CancelToken& token, int ms) {
      pauses_.push_back(ms);
      return !token.IsCancelled();
    };
  }

  TempFolder folder_;
  std::vector<int> pauses_;
};

TEST_F(BatchTest, WritesWhatTheWindowsExportWrites) {
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", kDois);
  const Outcome outcome = Run({"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(pauses_, std::vector<int>(3, 8000));

  // The window's way: intake, the run, the export, into a folder of its own.
  TempFolder windowFolder;
  HarvestList list;
  OnFileDropped(list, input);
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.delay = RecordPause()});
  ASSERT_TRUE(ExportLinks(list, windowFolder.path().string()).empty());
  for (std::string_view name : {kCollectedFileName, kUncollectedFileName}) {
    EXPECT_EQ(ReadFileBytes(folder_.Path(name)), ReadFileBytes(windowFolder.Path(name))) << name;
  }
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), "\r\nhttps://files.example/a.pdf\r\nhttps://files.example/c.pdf");
  EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), "\r\n10.1000/b");

  EXPECT_THAT(outcome.out, ::testing::MatchesRegex("done: visited 3 of 3 rows, found 2 links in [0-9]+:[0-5][0-9] \\(找到 2，无按钮 1，错误 0，限流 0\\); files in " +
                                                   folder_.path().string() + "\n"));
  EXPECT_NE(outcome.err.find("[1/3] 10.1000/a: found"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("[2/3] 10.1000/b: no link"), std::string::npos) << outcome.err;
}

TEST_F(BatchTest, FiveUnreachableRowsStopTheRunExportAndExitThree) {
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  MirrorServer mirror(Pages());
  const std::string input = folder_.Write("dois.txt", "10.1000/a\r\nx1\r\nx2\r\nx3\r\nx4\r\nx5\r\n10.1000/c");
  // With the second mirror a test mirror, row a is found there and the rest
  // are 404s; with a mirror that limits every x row, those five hold.
  std::map<std::string, MirrorPage> limited;
  for (const char* target : {"/x1", "/x2", "/x3", "/x4", "/x5"}) {
    limited[target] = {.status = 429, .headers = {{"Retry-After", "1"}}};
  }
  MirrorServer limiting(limited);
  const Outcome outcome =
      Run({"collect", input, "--mirror", closed + "," + mirror.host(), "--out", folder_.path().string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;  // the 404s on the second mirror are no reason to hold

  const Outcome held = Run({"collect", input, "--mirror", closed + ", " + limiting.host(), "--out",
                            folder_.path().string()});
  EXPECT_EQ(held.status, 3) << held.err;
  EXPECT_NE(held.err.find("doi-harvest: stopped: 镜像连续 5 行无法访问（最近一次："), std::string::npos) << held.err;
  EXPECT_NE(held.err.find("asks to wait: retry in 1 s"), std::string::npos) << held.err;
  EXPECT_NE(held.out.find("stopped: visited 6 of 7 rows"), std::string::npos) << held.out;
  // Exported as a stop exports: every row not found is in the second file.
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), "");
  EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), "\r\n10.1000/a\r\nx1\r\nx2\r\nx3\r\nx4\r\nx5\r\n10.1000/c");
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
      {{"collect", input}, 2, "no mirror set"},
      {{"collect", input, "--mirror", "http://" + mirror.host()}, 2, "invalid mirror"},
      {{"collect", input, "--mirror", "a b"}, 2, "usage:"},
      {{"collect", input, "--mirror", mirror.host() + ",x/y"}, 2, "第 2 个镜像“x/y”"},
      {{"collect", folder_.Path("missing.txt"), "--mirror", mirror.host()}, 1,
       folder_.Path("missing.txt") + ": No such file or directory"},
      {{"collect", folder_.path().string(), "--mirror", mirror.host()}, 1,
       folder_.path().string() + ": 不是普通文件（是文件夹）"},
      // Never read, so nothing blocks.
      {{"collect", "/dev/zero", "--mirror", mirror.host()}, 1, "/dev/zero: 不是普通文件（是设备）"},
      {{"collect", input, "--mirror", mirror.host(), "--out", notAFolder}, 1,
       notAFolder + "/" + std::string(kCollectedFileName)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
  }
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

class ProgramTest : public ::testing::Test {
 protected:
  // Starts the real program with args and no display to show a window on;
  // its output goes to files of the folder.
  std::unique_ptr<Child> Start(std::vector<std::string> args) {
    args.insert(args.begin(), DOI_HARVEST_PROGRAM);
    const std::vector<std::string> env = EnvironmentWith({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb",
                                                          "DOI_HARVEST_MIRROR=", "XDG_CONFIG_HOME=" + folder_.Path("config")});
    return std::make_unique<Child>(args, env, -1, folder_.Path("out"), folder_.Path("err"));
  }
  Outcome Finish(Child& child) {
    const std::optional<int> status = child.WaitFor(60s);
    EXPECT_TRUE(status.has_value());
    EXPECT_TRUE(status && WIFEXITED(*status));
    return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, ReadFileBytes(folder_.Path("out")),
            ReadFileBytes(folder_.Path("err"))};
  }
  TempFolder folder_;
};

TEST_F(ProgramTest, CommandLineAnswers) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOut, inErr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: doi-harvest", ""},
      {{"collect", "--help"}, 0, "usage: doi-harvest", ""},
      {{"--version"}, 0, "DOI Harvest", ""},
      {{"collect"}, 2, "", "collect needs a DOI file"},
      {{"collect", "x.txt", "--bogus"}, 2, "", "unknown option: --bogus"},
      {{"collect", "x.txt"}, 2, "", "no mirror set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto child = Start(c.args);
    const Outcome outcome = Finish(*child);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.out.find(c.inOut), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
    if (c.status == 2) {
      EXPECT_NE(outcome.err.find("usage:"), std::string::npos);
    }
  }
}

class SignalTest : public ProgramTest {
 protected:
  // Stops the program while the mirror holds the request of held open, and
  // returns how it ended.
  Outcome StopWhileHeld(MirrorServer& mirror, const std::string& held, int signal, const std::string& input) {
    mirror.Hold(held);
    auto child = Start({"collect", input, "--mirror", mirror.host(), "--out", folder_.path().string()});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!mirror.Holding() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(mirror.Holding());
    ::kill(child->pid(), signal);
    Outcome outcome = Finish(*child);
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
       "stopped: visited 2 of 3 rows, found 1 links"},
      {"/10.1000/a", SIGTERM, 143, "", "\r\n10.1000/a\r\n10.1000/b\r\n10.1000/c",
       "stopped: visited 1 of 3 rows, found 0 links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    MirrorServer mirror(Pages());
    const std::string input = folder_.Write("dois.txt", kDois);
    const Outcome outcome = StopWhileHeld(mirror, c.held, c.signal, input);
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
      {{"--bogus"}, "unknown option: --bogus", true},
      {{"--mirror", "http://h/"}, "invalid mirror \"http://h/\"", true},
      {{"--mirror=a b", "x.txt"}, "invalid mirror", true},
      {{}, "needs a graphical session", false},
      {{"--mirror", "127.0.0.1:8080,m.example.org", "x.txt"}, "doi-harvest collect runs without one", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inErr);
    auto child = Start(c.args);
    const Outcome outcome = Finish(*child);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.inErr), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("usage:") != std::string::npos, c.usage) << outcome.err;
    if (!c.usage) EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
}

// Without --out the files go into the program's folder, or, when that cannot
// be written (an installed program), into the current folder. The program is
// a copy in a folder mounted read-only in a mount namespace of the test's
// own, as the root user writes into any folder that is merely not writable.
TEST_F(ProgramTest, WithoutOutTheFilesGoWhereTheyCanBeWritten) {
  {
    Child probe({"unshare", "-m", "sh", "-c", "mount --bind -o ro / /mnt"}, EnvironmentWith({}));
    const std::optional<int> status = probe.WaitFor(30s);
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
    const Outcome outcome = Finish(child);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("; files in " + c.expected + "\n"), std::string::npos) << outcome.out;
    for (std::string_view name : {kCollectedFileName, kUncollectedFileName}) {
      EXPECT_TRUE(std::filesystem::exists(JoinPath(c.expected, name))) << name;
      std::filesystem::remove(JoinPath(c.expected, name));
    }
  }
}

}  // namespace
