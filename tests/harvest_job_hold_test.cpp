// A job left alone at a hold: it waits 5, 10, 20, 40, then 60 minutes between
// tries, the first page that does not fail so starts the waits over, and a
// stop during a wait ends the job as stopped, not held.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "collect_recorder.h"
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
