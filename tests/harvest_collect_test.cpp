// The collection run on its own thread, without a window: what it tells and
// in which order, its pauses, and how a cancel ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "harvest/collect.h"
#include "collect_recorder.h"
#include "http_servers.h"
#include "mirror_server.h"

namespace {

using namespace std::chrono_literals;

std::map<std::string, MirrorPage> Pages() {
  return {{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
          {"/10.1000/b", {.body = DownloadButtonPage("https://files.example/b.pdf")}},
          {"/10.1000/c", {.body = "<p>no button</p>"}}};
}

// What a run told, in order, from whatever thread it ran on.
struct Told {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  CollectHooks Hooks() {
    return {.rowStarted = [this](int row, int total) { Add("start " + std::to_string(row) + "/" + std::to_string(total)); },
            .linkChanged = [this](int row, const Text& cell) { Add("cell " + std::to_string(row) + " " + cell); },
            .rowDone = [this](const RowResult& r) { Add("done " + std::to_string(r.row) + (r.found ? " found" : "")); },
            .finished = [this](const RunSummary& s) {
              Add("finished " + std::to_string(s.visited) + " " + std::to_string(s.found) + (s.completed ? " completed" : ""));
            }};
  }
  PauseRecorder pauses;
};

TEST(CollectionRunTest, TellsEachRowsChangesInOrderOnItsOwnThread) {
  MirrorServer mirror(Pages());
  HarvestList list = Rows({"10.1000/a", "10.1000/c"});
  SetCellText(list, 1, 1, "earlier link");
  Told told;
  CollectionRun run(list, MirrorsOf({mirror.host()}), told.Hooks(), {.delay = told.pauses.Record()});
  // Rows appended to the caller's list from now on are not the run's.
  AppendRows(list, TextList{"10.1000/b"});
  run.Start();
  run.Wait();

  const std::vector<std::string> expected = {
      "start 0/2", "cell 0 正在获取中", "cell 0 https://files.example/a.pdf", "done 0 found",
      "start 1/2", "cell 1 正在获取中", "cell 1 earlier link",               "done 1",
      "finished 2 1 completed"};
  EXPECT_EQ(told.events, expected);
  EXPECT_EQ(told.pauses.Taken(), (std::vector<int>{8000, 8000}));
  EXPECT_EQ(mirror.Requests().size(), 2u);
}

TEST(CollectionRunTest, AnEmptyListEndsAtOnceWithoutARequestOrAPause) {
  Told told;
  CollectionRun run(HarvestList(), MirrorsOf({"127.0.0.1:1"}), told.Hooks(), {.delay = told.pauses.Record()});
  EXPECT_TRUE(run.Execute().completed);
  EXPECT_TRUE(told.pauses.Taken().empty());
  EXPECT_EQ(told.events, std::vector<std::string>{"finished 0 0 completed"});
}

TEST(CollectionRunTest, CancelAbortsTheRequestInFlight) {
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/b");
  Told told;
  HarvestList list = Rows({"10.1000/a", "10.1000/b", "10.1000/c"});
  SetCellText(list, 1, 1, "kept from before");
  CollectionRun run(list, MirrorsOf({mirror.host()}), told.Hooks(), {.delay = told.pauses.Record()});
  run.Start();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!mirror.Holding() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(mirror.Holding());
  run.Cancel();
  run.Wait();
  // The run ended while the mirror still held the request: it was aborted,
  // not waited for.
  EXPECT_TRUE(mirror.Holding());
  mirror.Release();
  ASSERT_FALSE(told.events.empty());
  EXPECT_EQ(told.events.back(), "finished 2 1");
  // The aborted row goes back to what it held; it never keeps the status.
  EXPECT_NE(std::find(told.events.begin(), told.events.end(), "cell 1 kept from before"), told.events.end());
  EXPECT_EQ(told.pauses.Taken(), std::vector<int>{8000});  // no pause after the cancelled row
}

TEST(CollectionRunTest, CancelEndsThePauseAtOnce) {
  MirrorServer mirror(Pages());
  HarvestList list = Rows({"10.1000/a", "10.1000/b"});
  CollectionRun* running = nullptr;
  // The real pause, 8 s; the run is cancelled as soon as the first row is done.
  CollectionRun run(list, MirrorsOf({mirror.host()}),
                    {.rowDone = [&running](const RowResult&) { running->Cancel(); }});
  running = &run;
  const auto started = std::chrono::steady_clock::now();
  const RunSummary summary = run.Execute();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kRowPauseMs));
  EXPECT_EQ(summary.visited, 1);
  EXPECT_FALSE(summary.completed);
  EXPECT_EQ(mirror.Requests().size(), 1u);
}

TEST(CollectionRunTest, DestroyingARunCancelsAndWaitsForIt) {
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/a");
  Told told;
  {
    CollectionRun run(Rows({"10.1000/a", "10.1000/b"}), MirrorsOf({mirror.host()}), told.Hooks());
    run.Start();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!mirror.Holding() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(mirror.Holding());
  }
  // The run's thread has ended: it told its end, and tells nothing more.
  ASSERT_FALSE(told.events.empty());
  EXPECT_EQ(told.events.back(), "finished 1 0");
  mirror.Release();
}

TEST(CollectLinksTest, WritesTheCellsOfTheCallersList) {
  MirrorServer mirror(Pages());
  HarvestList list = Rows({"10.1000/a", "10.1000/c", "10.1000/b"});
  Told told;
  const RunSummary summary = CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.delay = told.pauses.Record()});
  EXPECT_EQ(summary.visited, 3);
  EXPECT_EQ(summary.found, 2);
  EXPECT_TRUE(summary.completed);
  EXPECT_EQ(GetCellText(list, 0, 1), "https://files.example/a.pdf");
  EXPECT_EQ(GetCellText(list, 1, 1), "");
  EXPECT_EQ(GetCellText(list, 2, 1), "https://files.example/b.pdf");
}

}  // namespace
