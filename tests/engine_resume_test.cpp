// The real program killed and run again, and two of it on one folder: no row
// is asked twice once its stage is stored, no file fetched twice once saved,
// the files in the end those of a job never interrupted; a second job on a
// folder in use is refused at once. On the real clock: tens of seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch/batch.h"
#include "child_process.h"
#include "collect_recorder.h"
#include "engine/export.h"
#include "domain/outcome.h"
#include "domain/report.h"
#include "deadline.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "store/store.h"
#include "stored_rows.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Pads each file to just over 200000 bytes, its text between the "%PDF-1.7" header and the "%%EOF"
// trailer, so the bytes of every row's file differ only by that text.
std::string Pdf(const std::string& text) { return "%PDF-1.7\n" + text + std::string(200000, 'x') + "\n%%EOF\n"; }

// The arguments of one run: collect with download on, so each row asks the mirror for its page
// and, where the page has a button, the file host for its file.
std::vector<std::string> ProgramArgs(const std::string& input, const std::string& mirror, const std::string& out) {
  return {DOI_HARVEST_PROGRAM, "collect", input, "--mirror", mirror, "--out", out, "--download"};
}

// Each run gets no mirror from the environment and a config folder under the test's own folder;
// its output goes to log.out and log.err, so run0 to run3, first and second keep separate logs.
std::unique_ptr<Child> Start(const TempFolder& folder, const std::vector<std::string>& argv, const std::string& log) {
  return std::make_unique<Child>(argv, EnvironmentWith({"DOI_HARVEST_MIRROR=", "XDG_CONFIG_HOME=" + folder.Path("config")}),
                                 -1, folder.Path(log + ".out"), folder.Path(log + ".err"));
}

// What the list's file says is done: pages answered and files saved, by DOI.
struct Stored {
  // DOIs whose stored outcome is found or no button, the two answers this test's mirror gives.
  std::set<std::string> pages;
  // DOIs whose stored file kind FileIsThere counts as saved.
  std::set<std::string> files;
};
Stored ReadStored(const std::string& file) {
  Stored stored;
  // Before the first run the list file does not exist; an empty Stored lets that run ask for
  // anything.
  if (!std::filesystem::exists(file)) return stored;
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT doi, outcome, file_outcome FROM rows");
  while (query.executeStep()) {
    const std::string doi = query.getColumn(0).getString();
    // Every page of this test's mirror answers for good: found, or no button.
    const OutcomeKind outcome = OutcomeKindFromStored(query.getColumn(1).getInt());
    if (outcome == OutcomeKind::kFound || outcome == OutcomeKind::kNoButton) stored.pages.insert(doi);
    if (FileIsThere(FileKindFromStored(query.getColumn(2).getInt()))) stored.files.insert(doi);
  }
  return stored;
}

// Every field of the report but the request's time, line by line.
std::vector<std::string> ReportWithoutTimes(const std::string& file) {
  std::vector<std::string> lines;
  // Field 5 holds the request's time and is blanked; a line of five fields or fewer is kept as it
  // stands.
  for (const Text& line : SplitText(ReadFileBytes(file), "\r\n")) {
    TextList fields = SplitText(line, ",");
    if (fields.size() > 5) fields[5] = "";
    lines.push_back(JoinTexts(fields, ","));
  }
  return lines;
}

std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  // A pdf folder not made yet reads as empty, so it compares equal to an empty map.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

TEST(ResumeTest, KilledAtRandomMomentsAndRunAgainNothingDoneIsDoneTwice) {
  std::map<std::string, MirrorPage> files;
  std::map<std::string, MirrorPage> pages = {{"/10.1000/nb", {.body = "<p>no button</p>"}}};
  for (const char* n : {"0", "2", "3"}) files["/f/" + std::string(n) + ".pdf"] = {.body = Pdf(n)};
  MirrorServer fileHost(files);
  for (const char* n : {"0", "2", "3"}) {
    pages["/10.1000/" + std::string(n)] = {.body = DownloadButtonPage("http://" + fileHost.host() + "/f/" + n + ".pdf")};
  }
  MirrorServer mirror(pages);
  TempFolder folder;
  const std::string input = folder.Write("dois.txt", "10.1000/0\r\n10.1000/nb\r\n10.1000/2\r\n10.1000/3\r\n");
  const std::string out = folder.Path("out");
  std::filesystem::create_directory(out);

  // A job never interrupted, in this process, its waits taking no time.
  TempFolder whole;
  {
    // The reference job asks the same two servers, so its requests come first in their logs;
    // pagesBefore and filesBefore below skip them along with those of earlier runs.
    PauseRecorder instant;
    std::ostringstream o, e;
    ASSERT_EQ(RunCollectCommand(ParseCommandLine({"collect", input, "--mirror", mirror.host(), "--out",
                                                  whole.path().string(), "--download"}),
                                o, e, {.job = {.clock = instant.Clock()}}),
              0)
        << e.str();
  }

  // The seed goes into every failure message, so the kill moments of a failing run can be drawn
  // again.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Each of the first three runs lives 200 ms to 20 s; with a draw of 5000 the run gets
  // WaitFor(5000 ms) and, if still running, is killed.
  std::uniform_int_distribution<int> moment(200, 20000);
  const std::string storeFile = out + "/" + std::string(kListFileName);
  // Four runs on one out folder, each taking up what the ones before stored; only the last is left
  // to finish.
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Stored before = ReadStored(storeFile);
    const auto present = FolderFiles(out + "/pdf");
    // The counts of requests so far, so that only this run's requests are checked against what was
    // stored before it.
    const std::size_t pagesBefore = mirror.Requests().size();
    const std::size_t filesBefore = fileHost.Requests().size();
    auto child = Start(folder, ProgramArgs(input, mirror.host(), out), "run" + std::to_string(run));
    const bool last = run == 3;
    // A run that ends within its moment is not killed; its status is kept as it came.
    std::optional<int> status = child->WaitFor(last ? kDeadline : std::chrono::milliseconds(moment(random)));
    if (!status) {
      ::kill(child->pid(), SIGKILL);
      status = child->WaitFor(kDeadline);
    }
    ASSERT_TRUE(status.has_value());
    if (last) {
      // Killed runs end by signal, so only the last run must exit 0.
      ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ReadFileBytes(folder.Path("run3.err"));
    }
    // What this run asked for: nothing whose stage was stored before it.
    const std::vector<MirrorRequest> asked = mirror.Requests();
    for (std::size_t i = pagesBefore; i < asked.size(); ++i) {
      for (const std::string& doi : before.pages) {
        // A DOI whose page was stored as found or no button before this run must not appear in its
        // page requests.
        EXPECT_NE(asked[i].line, "GET /" + doi + " HTTP/1.1") << doi << " asked again";
      }
    }
    const std::vector<MirrorRequest> fetched = fileHost.Requests();
    for (std::size_t i = filesBefore; i < fetched.size(); ++i) {
      for (const std::string& doi : before.files) {
        EXPECT_NE(fetched[i].line, "GET /f/" + doi.substr(5) + ".pdf HTTP/1.1") << doi << " fetched again";
      }
      for (const auto& [name, bytes] : present) {
        // A file in pdf/ counts as saved only when it begins with "%PDF-".
        if (bytes.starts_with("%PDF-")) {
          EXPECT_NE(fetched[i].line, "GET /f/" + name.substr(5, name.size() - 9) + ".pdf HTTP/1.1") << name << " fetched again";
        }
      }
    }
  }
  // The same files as the uninterrupted job's, the report's times aside.
  for (std::string_view name : {kCollectedFileName, kUncollectedFileName}) {
    // The two exports must match the reference job's byte for byte.
    EXPECT_EQ(ReadFileBytes(JoinPath(out, name)), ReadFileBytes(whole.Path(name))) << name;
  }
  // The report must match line by line with the request times blanked.
  EXPECT_EQ(ReportWithoutTimes(JoinPath(out, kReportFileName)), ReportWithoutTimes(whole.Path(kReportFileName)));
  // The pdf folder must hold the same names with the same bytes.
  EXPECT_EQ(FolderFiles(out + "/pdf"), FolderFiles(whole.Path("pdf")));
}

// A second job on a folder in use is refused before it asks anything; the
// first one's results are its own.
TEST(ResumeTest, ASecondJobOnAFolderInUseExitsFour) {
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
                       {"/10.1000/b", {.body = DownloadButtonPage("https://files.example/b.pdf")}},
                       {"/10.1000/x", {.body = DownloadButtonPage("https://files.example/x.pdf")}}});
  // Holding b keeps the first job running on its second row while the second job starts.
  mirror.Hold("/10.1000/b");
  TempFolder folder;
  const std::string first = folder.Write("first.txt", "10.1000/a\r\n10.1000/b");
  const std::string second = folder.Write("second.txt", "10.1000/x");
  const std::string out = folder.path().string();
  auto running = Start(folder, {DOI_HARVEST_PROGRAM, "collect", first, "--mirror", mirror.host(), "--out", out}, "first");
  // Once the mirror holds b, the first job is working in the folder.
  ASSERT_TRUE(WaitUntil([&] { return mirror.Holding(); }, kDeadline));

  auto refused = Start(folder, {DOI_HARVEST_PROGRAM, "collect", second, "--mirror", mirror.host(), "--out", out}, "second");
  const std::optional<int> status = refused->WaitFor(kDeadline);
  ASSERT_TRUE(status && WIFEXITED(*status));
  // Exit status 4 is the refusal of a folder in use.
  EXPECT_EQ(WEXITSTATUS(*status), 4);
  // The message names the folder, the command and the first run's pid.
  EXPECT_EQ(ReadFileBytes(folder.Path("second.err")),
            "doi-harvest：另一个 doi-harvest 正在使用 " + out + "（collect 命令，pid " + std::to_string(running->pid()) +
                "）\n");
  // The refused job writes nothing to standard output.
  EXPECT_EQ(ReadFileBytes(folder.Path("second.out")), "");

  // Releasing b lets the first job finish its last row and exit.
  mirror.Release();
  const std::optional<int> ended = running->WaitFor(kDeadline);
  ASSERT_TRUE(ended && WIFEXITED(*ended));
  EXPECT_EQ(WEXITSTATUS(*ended), 0) << ReadFileBytes(folder.Path("first.err"));
  // x is never asked: the refused job ended before any request.
  for (const MirrorRequest& request : mirror.Requests()) EXPECT_NE(request.line, "GET /10.1000/x HTTP/1.1");
  // Without --download the links are exported as found: an empty first line, then a's and b's
  // links, CRLF apart, and nothing of x.
  EXPECT_EQ(ReadFileBytes(folder.Path(std::string(kCollectedFileName))),
            "\r\nhttps://files.example/a.pdf\r\nhttps://files.example/b.pdf");
  // The stored list holds the first job's two rows only, in order, with b's link from its released
  // page.
  StoreOpening opening = OpenStore(folder.Path(std::string(kListFileName)));
  ASSERT_TRUE(opening.store) << opening.error;
  const auto rows = StoredRows(*opening.store);
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_EQ((*rows)[0].doi, "10.1000/a");
  EXPECT_EQ((*rows)[1].doi, "10.1000/b");
  EXPECT_EQ((*rows)[1].result.link, "https://files.example/b.pdf");
}

}  // namespace
