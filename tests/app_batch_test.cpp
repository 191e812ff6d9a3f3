// `doi-harvest collect`: in this process with the pause recorded, and as the
// real program for its command line and its stop signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch.h"
#include "app/settings.h"
#include "child_process.h"
#include "harvest/collect.h"
#include "harvest/export.h"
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
  CollectLinks(list, "http://" + mirror.host() + "/", {}, {.delay = RecordPause()});
  ASSERT_TRUE(ExportLinks(list, windowFolder.path().string()).empty());
  for (std::string_view name : {kCollectedFileName, kUncollectedFileName}) {
    EXPECT_EQ(ReadFileBytes(folder_.Path(name)), ReadFileBytes(windowFolder.Path(name))) << name;
  }
  EXPECT_EQ(ReadFileBytes(folder_.Path(kCollectedFileName)), "\r\nhttps://files.example/a.pdf\r\nhttps://files.example/c.pdf");
  EXPECT_EQ(ReadFileBytes(folder_.Path(kUncollectedFileName)), "\r\n10.1000/b");

  EXPECT_THAT(outcome.out, ::testing::MatchesRegex("done: visited 3 of 3 rows, found 2 links in [0-9]+:[0-5][0-9]\n"));
  EXPECT_NE(outcome.err.find("[1/3] 10.1000/a: found"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("[2/3] 10.1000/b: no link"), std::string::npos) << outcome.err;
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
      {{"collect", folder_.Path("missing.txt"), "--mirror", mirror.host()}, 1,
       folder_.Path("missing.txt") + ": No such file or directory"},
      {{"collect", folder_.path().string(), "--mirror", mirror.host()}, 1, "Is a directory"},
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

}  // namespace
