// A job left alone at a hold: it waits 5, 10, 20, 40, then 60 minutes between
// tries, the first page that does not fail so starts the waits over, and a
// stop during a wait ends the job as stopped, not held.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "collect_recorder.h"
#include "engine/progress.h"
#include "temp_folder.h"
#include "engine/job.h"
#include "mirror_server.h"

namespace {

// The first second left of each wait, in order.
struct WaitStarts {
  std::vector<int> seconds;
  Text question;
  int last = 0;
  void Tick(const Text& q, int secondsLeft) {
    if (secondsLeft > last) seconds.push_back(secondsLeft);
    last = secondsLeft;
    question = q;
  }
};

std::vector<std::string> Dois(int n) {
  std::vector<std::string> dois;
  for (int i = 1; i <= n; ++i) dois.push_back("10.1000/h" + std::to_string(i));
  return dois;
}

}  // namespace

TEST(JobHoldTest, LeftAloneItWaitsLongerEachTimeAndASuccessStartsOver) {
  // Rows 1-6 and 9-15 break off mid-answer (a network error); 7 and 8 have
  // their button.
  std::map<std::string, MirrorPage> pages;
  for (int i = 1; i <= 15; ++i) pages["/10.1000/h" + std::to_string(i)] = {.body = "<html>", .cut = true};
  pages["/10.1000/h7"] = {.body = DownloadButtonPage("https://files.example/7.pdf")};
  pages["/10.1000/h8"] = {.body = DownloadButtonPage("https://files.example/8.pdf")};
  MirrorServer mirror(pages);
  HarvestList list = Rows(Dois(15));
  PauseRecorder pauses;
  WaitStarts waits;
  bool asked = false;
  const JobSummary summary =
      CollectLinks(list, MirrorsOf({mirror.host()}),
                   {.holding = [&](const Text&) { asked = true; },
                    .holdWaiting = [&](const Text& q, int left) { waits.Tick(q, left); }},
                   {.clock = pauses.Clock()}, {.holdWaits = true});

  // Five failures hold; after each wait one more failure holds again.
  EXPECT_EQ(waits.seconds, (std::vector<int>{300, 600, 300, 600, 1200}));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(summary.completed);
  EXPECT_TRUE(summary.heldAt.empty());
  EXPECT_EQ(list.rows[6].link(), "https://files.example/7.pdf");
  EXPECT_EQ(mirror.Requests().size(), 15u);
  EXPECT_EQ(waits.question.substr(0, std::string("镜像连续 5 行无法访问").size()), "镜像连续 5 行无法访问");
}

TEST(JobHoldTest, AStopDuringTheWaitEndsTheJobStoppedNotHeld) {
  std::map<std::string, MirrorPage> pages;
  for (int i = 1; i <= 8; ++i) pages["/10.1000/h" + std::to_string(i)] = {.body = "<html>", .cut = true};
  MirrorServer mirror(pages);
  HarvestList list = Rows(Dois(8));
  PauseRecorder pauses;
  CancelToken* token = nullptr;
  Job job({.mirrors = MirrorsOf({mirror.host()}), .holdWaits = true},
          {.holdWaiting =
               [&](const Text&, int left) {
                 if (left == 120) token->Cancel();
               }},
          {.clock = pauses.Clock()});
  token = &job.token();
  job.AddPlaces(list, {0, 1, 2, 3, 4, 5, 6, 7});
  job.Close();
  job.Start();
  const JobSummary summary = job.Wait();
  EXPECT_TRUE(summary.cancelled);
  EXPECT_TRUE(summary.heldAt.empty());
  EXPECT_EQ(mirror.Requests().size(), 5u);
}

TEST(JobHoldTest, TheWaitsGrowToAnHour) {
  const std::vector<int> expected = {5, 10, 20, 40, 60, 60, 60};
  for (int n = 0; n < static_cast<int>(expected.size()); ++n) {
    EXPECT_EQ(HoldWait(n).count(), expected[static_cast<std::size_t>(n)]) << n;
  }
  EXPECT_EQ(HoldWaitText("镜像连续 5 行无法访问", 299), "镜像连续 5 行无法访问；4:59 后自动重试");
}

// The steps a front end's progress bar shows only grow, through pages and
// files alike, and reach the total at the end: a file starting never sends
// the bar back.
TEST(JobStepsTest, TheStepsNeverGoBackAndEndWhole) {
  const std::string pdf = "%PDF-1.4\n" + std::string(2000, 'x') + "\n%%EOF\n";
  MirrorServer mirror({{"/10.1000/h1", {.body = DownloadButtonPage("/files/h1.pdf")}},
                       {"/files/h1.pdf", {.body = pdf}},
                       {"/10.1000/h2", {.body = "<html>no button</html>"}},
                       {"/10.1000/h3", {.body = DownloadButtonPage("/files/h3.pdf")}},
                       {"/files/h3.pdf", {.body = pdf}}});
  TempFolder folder;
  HarvestList list = Rows(Dois(3));
  PauseRecorder pauses;
  std::vector<JobSteps> seen;
  Job* running = nullptr;
  const auto note = [&] { seen.push_back(StepsOf(running->Progress())); };
  Job job({.mirrors = MirrorsOf({mirror.host()}), .download = true, .pdfFolder = folder.path().string()},
          {.rowStarted = [&](std::int64_t, const Text&) { note(); },
           .rowDone = [&](const RowDone&) { note(); },
           .fileStarted = [&](std::int64_t, const Text&, const Text&) { note(); },
           .fileProgress = [&](std::int64_t, std::uint64_t) { note(); },
           .fileDone = [&](const FileDone&) { note(); }},
          {.clock = pauses.Clock()});
  running = &job;
  job.AddPlaces(list, {0, 1, 2});
  job.Close();
  job.Start();
  job.Wait();
  seen.push_back(StepsOf(job.Progress()));
  ASSERT_GE(seen.size(), 8u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].done, seen[i - 1].done) << "step " << i;
    EXPECT_EQ(seen[i].total, 6);
  }
  EXPECT_EQ(seen.back().done, 6);
}
