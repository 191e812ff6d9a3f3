// What the batch command's tests share: the command run in this process
// with its waits recorded and taking no time, and the real program as a
// child whose output goes to files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch/batch.h"
#include "app/batch/settings.h"
#include "child_process.h"
#include "collect_recorder.h"
#include "runtime/files.h"
#include "deadline.h"
#include "temp_folder.h"

// The DOI cells of a list file's rows, in order, read on a connection of
// its own.
inline std::vector<std::string> StoredDois(const std::string& file) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT doi FROM rows ORDER BY pos");
  std::vector<std::string> dois;
  while (query.executeStep()) dois.push_back(query.getColumn(0).getString());
  return dois;
}

struct Ran {
  int status = 0;
  std::string out, err;
};

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SaveMirror(""));  // an empty setting counts as none
  }

  // Runs the command in this process; its waits are recorded and take no
  // time, and each calls duringWait first when given.
  Ran Run(const std::vector<std::string>& args, std::function<void()> duringWait = {}) {
    const CommandLine line = ParseCommandLine(args);
    EXPECT_EQ(line.mode, CommandMode::kCollect);
    std::ostringstream out, err;
    PacingClock clock = pauses_.Clock();
    if (duringWait) {
      clock.waitUntil = [duringWait, wait = clock.waitUntil](CancelToken& token, std::chrono::steady_clock::time_point until) {
        duringWait();
        return wait(token, until);
      };
    }
    const int status = RunCollectCommand(line, out, err, {.job = {.clock = clock}, .terminal = false});
    return {status, out.str(), err.str()};
  }

  TempFolder folder_;
  // The pauses are recorded and take no time.
  PauseRecorder pauses_;
};

class ProgramTest : public ::testing::Test {
 protected:
  // Starts the real program with args and no display to show a window on;
  // its output goes to files of the folder.
  std::unique_ptr<Child> Start(std::vector<std::string> args) {
    args.insert(args.begin(), DOI_HARVEST_PROGRAM);
    return std::make_unique<Child>(args, Environment(), -1, folder_.Path("out"), folder_.Path("err"));
  }
  std::vector<std::string> Environment() const {
    return EnvironmentWith({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb", "DOI_HARVEST_MIRROR=",
                            "XDG_CONFIG_HOME=" + folder_.Path("config")});
  }
  Ran Finish(Child& child) {
    using namespace std::chrono_literals;
    const std::optional<int> status = child.WaitFor(kDeadline);
    EXPECT_TRUE(status.has_value());
    EXPECT_TRUE(status && WIFEXITED(*status));
    return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, ReadFileBytes(folder_.Path("out")),
            ReadFileBytes(folder_.Path("err"))};
  }
  TempFolder folder_;
};
