// The real program's pacing, on the real clock, read from the servers' own
// logs: a job with download on takes each file right after its page, no
// server is asked twice within 8 s, and the job ends one gap after its last
// request. Each case takes as long as the pacing makes it: tens of seconds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Pdf(const std::string& text) { return "%PDF-1.7\n" + text + "\n%%EOF\n"; }

struct Finished {
  int status = -1;
  Clock::time_point at{};  // when the program was seen to have ended
};

// Runs `doi-harvest collect` to its end; when it ended, by the steady clock
// the servers stamp their requests with.
Finished Collect(const TempFolder& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {DOI_HARVEST_PROGRAM, "collect"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, EnvironmentWith({"DOI_HARVEST_MIRROR=", "XDG_CONFIG_HOME=" + folder.Path("config")}), -1,
              folder.Path("out"), folder.Path("err"));
  Finished finished;
  const auto deadline = Clock::now() + 240s;
  while (Clock::now() < deadline) {
    if (const std::optional<int> status = child.WaitFor(5ms)) {
      finished.at = Clock::now();
      finished.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
      break;
    }
  }
  return finished;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The start of each request to a server, in order, and the gaps between
// them are at least the pacing gap.
void ExpectGapsOfAtLeastTheGap(const std::vector<MirrorRequest>& requests, const char* server) {
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_GE(Ms(requests[i].at - requests[i - 1].at), 8000.0)
        << server << ": " << requests[i - 1].line << " then " << requests[i].line;
  }
}

TEST(PacingTest, FilesOnAnotherServerAreFetchedInsideTheMirrorsGap) {
  constexpr int kRows = 5;
  std::map<std::string, MirrorPage> files;
  for (int i = 0; i < kRows; ++i) files["/f/" + std::to_string(i) + ".pdf"] = {.body = Pdf(std::to_string(i))};
  MirrorServer fileHost(files);
  std::map<std::string, MirrorPage> pages;
  std::string dois;
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    pages["/10.1000/" + n] = {.body = DownloadButtonPage("http://" + fileHost.host() + "/f/" + n + ".pdf")};
    dois += "10.1000/" + n + "\r\n";
  }
  MirrorServer mirror(pages);
  TempFolder folder;
  const std::string input = folder.Write("dois.txt", dois);
  const Clock::time_point started = Clock::now();
  const Finished finished =
      Collect(folder, {input, "--mirror", mirror.host(), "--out", folder.path().string(), "--download"});
  ASSERT_EQ(finished.status, 0) << ReadFileBytes(folder.Path("err"));

  for (int i = 0; i < kRows; ++i) {
    EXPECT_EQ(ReadFileBytes(folder.Path("pdf/10.1000_" + std::to_string(i) + ".pdf")), Pdf(std::to_string(i))) << i;
  }
  const std::vector<MirrorRequest> asked = mirror.Requests();
  const std::vector<MirrorRequest> fetched = fileHost.Requests();
  ASSERT_EQ(asked.size(), static_cast<std::size_t>(kRows));
  ASSERT_EQ(fetched.size(), static_cast<std::size_t>(kRows));
  ExpectGapsOfAtLeastTheGap(asked, "mirror");
  ExpectGapsOfAtLeastTheGap(fetched, "file host");
  for (int i = 0; i < kRows; ++i) {
    EXPECT_EQ(fetched[static_cast<std::size_t>(i)].line, "GET /f/" + std::to_string(i) + ".pdf HTTP/1.1");
    // Each file right after its page, before the next page.
    EXPECT_GT(fetched[static_cast<std::size_t>(i)].at, asked[static_cast<std::size_t>(i)].at);
    if (i + 1 < kRows) {
      EXPECT_LT(fetched[static_cast<std::size_t>(i)].at, asked[static_cast<std::size_t>(i) + 1].at) << i;
    }
  }
  // One gap after the last request, not two: today's floor for five rows.
  const Clock::time_point last = std::max(asked.back().at, fetched.back().at);
  EXPECT_GE(Ms(finished.at - last), 8000.0);
  EXPECT_LT(Ms(finished.at - last), 16000.0);
  std::printf("five rows with their files on another server: %.1f s from start to end\n",
              Ms(finished.at - started) / 1000.0);
}

TEST(PacingTest, FilesOnTheMirrorsOwnServerWaitTheirTurn) {
  constexpr int kRows = 3;
  std::map<std::string, MirrorPage> pages;
  std::string dois;
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    pages["/10.1000/" + n] = {.body = DownloadButtonPage("/f/" + n + ".pdf")};
    pages["/f/" + n + ".pdf"] = {.body = Pdf(n)};
    dois += "10.1000/" + n + "\r\n";
  }
  MirrorServer mirror(pages);
  TempFolder folder;
  const std::string input = folder.Write("dois.txt", dois);
  const Finished finished =
      Collect(folder, {input, "--mirror", mirror.host(), "--out", folder.path().string(), "--download"});
  ASSERT_EQ(finished.status, 0) << ReadFileBytes(folder.Path("err"));
  const std::vector<MirrorRequest> asked = mirror.Requests();
  std::vector<std::string> lines;
  for (const MirrorRequest& request : asked) lines.push_back(request.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /10.1000/0 HTTP/1.1", "GET /f/0.pdf HTTP/1.1", "GET /10.1000/1 HTTP/1.1",
                                             "GET /f/1.pdf HTTP/1.1", "GET /10.1000/2 HTTP/1.1", "GET /f/2.pdf HTTP/1.1"}));
  // Every two requests to the one server, pages and files alike.
  ExpectGapsOfAtLeastTheGap(asked, "mirror");
  ASSERT_FALSE(asked.empty());
  EXPECT_GE(Ms(finished.at - asked.back().at), 8000.0);
  for (int i = 0; i < kRows; ++i) {
    EXPECT_EQ(ReadFileBytes(folder.Path("pdf/10.1000_" + std::to_string(i) + ".pdf")), Pdf(std::to_string(i))) << i;
  }
}

}  // namespace
