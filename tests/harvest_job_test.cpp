// The job without a window, against mirrors and file hosts of our own on
// 127.0.0.1: what it tells and in which order, its waits per server, the
// same DOI twice, what a row's stage makes it do, the hold, and how a
// cancel ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "collect_recorder.h"
#include "engine/collect.h"
#include "engine/job.h"
#include "engine/pacing.h"
#include "engine/plan.h"
#include "listfile/list_store.h"
#include "deadline.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

std::string Pdf(const std::string& text) { return "%PDF-1.7\n" + text + "\n%%EOF\n"; }

std::map<std::string, MirrorPage> Pages() {
  return {{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
          {"/10.1000/b", {.body = DownloadButtonPage("https://files.example/b.pdf")}},
          {"/10.1000/c", {.body = "<p>no button</p>"}}};
}

// The request lines a server saw for targets starting with prefix.
std::vector<std::string> Asked(const MirrorServer& server, const std::string& prefix = "/") {
  std::vector<std::string> targets;
  for (const MirrorRequest& request : server.Requests()) {
    const std::string target = request.line.substr(4, request.line.rfind(' ') - 4);
    if (target.starts_with(prefix)) targets.push_back(target);
  }
  return targets;
}

std::vector<JobRow> JobRows(const HarvestList& list) {
  std::vector<JobRow> rows;
  for (int i = 0; i < GetRowCount(list); ++i) rows.push_back({.index = i, .row = list.rows[static_cast<std::size_t>(i)]});
  return rows;
}

// What a job told, in order, and on which thread.
struct Told {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  void Add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    threads.push_back(std::this_thread::get_id());
  }
  JobHooks Hooks() {
    return {.rowStarted = [this](std::int64_t row, const Text& doi) { Add("start " + std::to_string(row) + " " + doi); },
            .rowDone =
                [this](const RowDone& done) {
                  std::string event =
                      "done " + std::to_string(done.index) + " " + Text(done.row.link()) + " " + done.row.outcome().reason;
                  if (!done.row.lastReason().empty()) event += " / " + Text(done.row.lastReason());
                  Add(event);
                },
            .fileDone =
                [this](const FileDone& done) { Add("file " + std::to_string(done.index) + " " + done.row.file().reason); },
            .ended = [this](const JobSummary& s) { Add(std::string("ended") + (s.completed ? " completed" : "")); }};
  }
  PauseRecorder pauses;
};

TEST(JobTest, TellsEachRowsChangesInOrderOnItsOwnThread) {
  MirrorServer mirror(Pages());
  HarvestList list = Rows({"10.1000/a", "10.1000/c"});
  list.rows[1].SetLink("earlier link");
  list.rows[1].SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接"});
  Told told;
  Job job({.mirrors = MirrorsOf({mirror.host()})}, told.Hooks(), {.clock = told.pauses.Clock()});
  job.Add(JobRows(list));
  job.Close();
  job.Start();
  job.Wait();

  const std::vector<std::string> expected = {
      "start 0 10.1000/a", "done 0 https://files.example/a.pdf 找到链接",
      // A row whose page gives no link keeps the link an earlier run found:
      // the answer is its last attempt.
      "start 1 10.1000/c", "done 1 earlier link 找到链接 / 页面无下载按钮", "ended completed"};
  EXPECT_EQ(told.events, expected);
  for (const std::thread::id id : told.threads) EXPECT_NE(id, std::this_thread::get_id());
  // The mirror's gap before the second row, and after the last.
  EXPECT_EQ(told.pauses.Taken(), (std::vector<int>{8000, 8000}));
  EXPECT_EQ(Asked(mirror), (std::vector<std::string>{"/10.1000/a", "/10.1000/c"}));
}

TEST(JobTest, AnEmptyJobEndsAtOnceWithoutARequestOrAWait) {
  Told told;
  Job job({.mirrors = MirrorsOf({"127.0.0.1:1"})}, told.Hooks(), {.clock = told.pauses.Clock()});
  job.Close();
  job.Start();
  EXPECT_TRUE(job.Wait().completed);
  EXPECT_TRUE(told.pauses.Taken().empty());
  EXPECT_EQ(told.events, std::vector<std::string>{"ended completed"});
}

// Rows may come while the job works: it waits for them, and ends only once
// told that no more come.
TEST(JobTest, RowsAddedWhileTheJobWorksAreWorkedInOrder) {
  MirrorServer mirror(Pages());
  Told told;
  Job job({.mirrors = MirrorsOf({mirror.host()})}, told.Hooks(), {.clock = told.pauses.Clock()});
  job.Start();
  job.Add({{.index = 0, .row = HarvestRow("10.1000/a")}});
  ASSERT_TRUE(WaitUntil([&] { return job.Progress().done == 1; }, kDeadline));
  EXPECT_EQ(told.events.size(), 2u);
  job.Add({{.index = 1, .row = HarvestRow("10.1000/b")}});
  job.Close();
  job.Wait();
  EXPECT_EQ(Asked(mirror), (std::vector<std::string>{"/10.1000/a", "/10.1000/b"}));
  EXPECT_EQ(told.events.back(), "ended completed");
}

TEST(JobTest, CancelAbortsTheRequestInFlight) {
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/b");
  Told told;
  HarvestList list = Rows({"10.1000/a", "10.1000/b", "10.1000/c"});
  list.rows[1].SetLink("kept from before");
  list.rows[1].SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接"});
  Job job({.mirrors = MirrorsOf({mirror.host()})}, told.Hooks(), {.clock = told.pauses.Clock()});
  job.Add(JobRows(list));
  job.Close();
  job.Start();
  ASSERT_TRUE(WaitUntil([&] { return mirror.Holding(); }, kDeadline));
  job.Cancel();
  job.Wait();
  // The job ended while the mirror still held the request: it was aborted,
  // not waited for.
  EXPECT_TRUE(mirror.Holding());
  mirror.Release();
  ASSERT_FALSE(told.events.empty());
  EXPECT_EQ(told.events.back(), "ended");
  // The aborted row keeps what it held, and says it was stopped.
  EXPECT_NE(std::find(told.events.begin(), told.events.end(), "done 1 kept from before 找到链接 / 已停止"),
            told.events.end());
  EXPECT_EQ(told.pauses.Taken(), std::vector<int>{8000});  // the gap before row b; none after the cancel
}

TEST(JobTest, CancelEndsTheWaitAtOnce) {
  MirrorServer mirror(Pages());
  Job* running = nullptr;
  // The real clock and gap; the job is cancelled as soon as the first row is done.
  Job job({.mirrors = MirrorsOf({mirror.host()})}, {.rowDone = [&running](const RowDone&) { running->Cancel(); }});
  running = &job;
  job.Add(JobRows(Rows({"10.1000/a", "10.1000/b"})));
  job.Close();
  const auto started = std::chrono::steady_clock::now();
  job.Start();
  const JobSummary summary = job.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kServerGap);
  EXPECT_FALSE(summary.completed);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(mirror.Requests().size(), 1u);
}

TEST(JobTest, DestroyingAJobCancelsAndWaitsForIt) {
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/a");
  Told told;
  {
    Job job({.mirrors = MirrorsOf({mirror.host()})}, told.Hooks());
    job.Add(JobRows(Rows({"10.1000/a", "10.1000/b"})));
    job.Close();
    job.Start();
    ASSERT_TRUE(WaitUntil([&] { return mirror.Holding(); }, kDeadline));
  }
  // The job's thread has ended: it told its end, and tells nothing more.
  ASSERT_FALSE(told.events.empty());
  EXPECT_EQ(told.events.back(), "ended");
  mirror.Release();
}

// Files on another server than the mirror are fetched inside the mirror's
// gap; files on the mirror's own server wait their turn like a page.
TEST(JobPacingTest, OnlyRequestsToOneServerWaitForEachOther) {
  struct Case {
    const char* name;
    bool filesOnMirror;
    std::vector<int> waits;
  };
  const Case cases[] = {
      // Pages at 0, 8 and 16 s, each file right after its page, one gap at the end.
      {"files on another server", false, {8000, 8000, 8000}},
      // Page, file, page, file ...: every request a gap after the one before.
      {"files on the mirror's server", true, {8000, 8000, 8000, 8000, 8000, 8000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorServer files({{"/f/a.pdf", {.body = Pdf("a")}}, {"/f/b.pdf", {.body = Pdf("b")}}, {"/f/c.pdf", {.body = Pdf("c")}}});
    const std::string fileBase = c.filesOnMirror ? "" : "http://" + files.host();
    std::map<std::string, MirrorPage> pages;
    for (const char* name : {"a", "b", "c"}) {
      pages["/10.1000/" + std::string(name)] = {.body = DownloadButtonPage(fileBase + "/f/" + name + ".pdf")};
      pages["/f/" + std::string(name) + ".pdf"] = {.body = Pdf(name)};
    }
    MirrorServer mirror(pages);
    TempFolder folder;
    HarvestList list = Rows({"10.1000/a", "10.1000/b", "10.1000/c"});
    PauseRecorder pauses;
    const JobSummary summary = CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = pauses.Clock()},
                                            {.download = true, .pdfFolder = folder.path().string()});
    EXPECT_TRUE(summary.completed);
    EXPECT_EQ(pauses.Taken(), c.waits);
    for (const char* name : {"a", "b", "c"}) {
      EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_" + std::string(name) + ".pdf")), Pdf(name)) << name;
    }
    const MirrorServer& host = c.filesOnMirror ? mirror : files;
    EXPECT_EQ(Asked(host, "/f/"), (std::vector<std::string>{"/f/a.pdf", "/f/b.pdf", "/f/c.pdf"}));
    if (c.filesOnMirror) {
      EXPECT_EQ(Asked(mirror), (std::vector<std::string>{"/10.1000/a", "/f/a.pdf", "/10.1000/b", "/f/b.pdf", "/10.1000/c", "/f/c.pdf"}));
    }
  }
}

TEST(JobPacingTest, ServersAreSchemeHostAndPort) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080/10.1000/x", "http://127.0.0.1:8080"},
      {"HTTP://Mirror.Example/10.1000/x", "http://mirror.example:80"},
      {"https://mirror.example/a.pdf", "https://mirror.example:443"},
      {"https://mirror.example:80/a.pdf", "https://mirror.example:80"},
      {"http://mirror.example:443/a.pdf", "http://mirror.example:443"},
  };
  for (const auto& [url, server] : cases) EXPECT_EQ(ServerOf(url), server) << url;

  PauseRecorder pauses;
  Pacer pacer(pauses.Clock());
  CancelToken token;
  ASSERT_TRUE(pacer.Take("http://a:80", token));
  ASSERT_TRUE(pacer.Take("http://b:80", token));  // another server: no wait
  EXPECT_TRUE(pauses.Taken().empty());
  ASSERT_TRUE(pacer.Take("http://a:80", token));
  EXPECT_EQ(pauses.Taken(), std::vector<int>{8000});
  // b was asked 8 s ago, a just now: the end waits for a alone.
  EXPECT_EQ(pacer.QuietIn(), kServerGap);
  token.Cancel();
  EXPECT_FALSE(pacer.Take("http://a:80", token));
  EXPECT_FALSE(pacer.WaitQuiet(token));
}

// Within one job a DOI asked before takes that row's answer, with no
// request and no wait; its file is not asked for twice either.
TEST(JobTest, TheSameDoiTwiceIsAskedOnce) {
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("/f/a.pdf")}},
                       {"/10.1000/b", {.body = "<p>no button</p>"}},
                       {"/10.1000/x", {.body = DownloadButtonPage("/f/missing.pdf")}},
                       {"/f/a.pdf", {.body = Pdf("a")}}});
  TempFolder folder;
  HarvestList list = Rows({"10.1000/a", "10.1000/b", "10.1000/a", "10.1000/x", "10.1000/b", "10.1000/x"});
  PauseRecorder pauses;
  JobProgress progress;
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = pauses.Clock()},
               {.download = true, .pdfFolder = folder.path().string()}, &progress);
  EXPECT_EQ(Asked(mirror), (std::vector<std::string>{"/10.1000/a", "/f/a.pdf", "/10.1000/b", "/10.1000/x", "/f/missing.pdf"}));
  EXPECT_EQ(progress.Requested(), 3);
  EXPECT_EQ(progress.filesSaved, 1);
  EXPECT_EQ(progress.filesThere, 1);
  EXPECT_EQ(progress.filesFailed, 2);
  // Five requests to one server: five gaps, the last one ending the job.
  EXPECT_EQ(pauses.Taken(), std::vector<int>(5, 8000));

  const auto& rows = list.rows;
  EXPECT_EQ(rows[2].link(), "http://" + mirror.host() + "/f/a.pdf");
  EXPECT_EQ(rows[2].kind(), OutcomeKind::kFound);
  EXPECT_EQ(rows[2].outcome().reason, "同上（第 1 行）");
  EXPECT_EQ(rows[2].outcome().host, mirror.host());
  EXPECT_EQ(rows[2].file().kind, FileKind::kExists);
  EXPECT_EQ(rows[4].kind(), OutcomeKind::kNoButton);
  EXPECT_EQ(rows[4].outcome().reason, "同上（第 2 行）");
  EXPECT_EQ(rows[4].link(), "");
  EXPECT_EQ(rows[5].file().kind, FileKind::kHttpError);
  EXPECT_EQ(rows[5].file().reason, "同上（第 4 行）");
  EXPECT_EQ(rows[3].file().reason, "HTTP 错误 404");
}

// A line is asked by the DOI it holds, and its file named after that DOI; a
// line that holds none is not asked and costs no wait.
TEST(JobTest, LinesAreAskedByTheirDoiAndLinesWithoutOneAreNotAsked) {
  MirrorServer mirror({{"/10.1000/a%2541", {.body = DownloadButtonPage("/f/a.pdf")}},
                       {"/10.1000/B", {.body = DownloadButtonPage("/f/b.pdf")}},
                       {"/f/a.pdf", {.body = Pdf("a")}},
                       {"/f/b.pdf", {.body = Pdf("b")}}});
  TempFolder folder;
  HarvestList list = Rows({" doi:10.1000/a%41 ", "", "# my list", "https://doi.org/10.1000/B", "10.1000/b", "@article{x,"});
  PauseRecorder pauses;
  JobProgress progress;
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = pauses.Clock()},
               {.download = true, .pdfFolder = folder.path().string()}, &progress);
  EXPECT_EQ(Asked(mirror), (std::vector<std::string>{"/10.1000/a%2541", "/f/a.pdf", "/10.1000/B", "/f/b.pdf"}));
  // The second B is the first one's file, there, not a failure.
  EXPECT_EQ(progress.filesSaved, 2);
  EXPECT_EQ(progress.filesThere, 1);
  EXPECT_EQ(progress.filesFailed, 0);
  EXPECT_EQ(pauses.Taken(), std::vector<int>(4, 8000));

  const auto& rows = list.rows;
  for (const std::size_t i : {1u, 2u, 5u}) {
    EXPECT_EQ(rows[i].kind(), OutcomeKind::kNotDoi) << i;
    EXPECT_EQ(rows[i].outcome().reason, "不是 DOI") << i;
    EXPECT_EQ(rows[i].link(), "") << i;
  }
  EXPECT_EQ(rows[0].doi(), " doi:10.1000/a%41 ");
  EXPECT_EQ(rows[0].file().name, "10.1000_a%2541.pdf");
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_a%2541.pdf")), Pdf("a"));
  EXPECT_EQ(rows[3].file().name, "10.1000_B.pdf");
  EXPECT_EQ(rows[4].outcome().reason, "同上（第 4 行）");
  EXPECT_EQ(rows[4].file().name, "10.1000_B.pdf");
  EXPECT_EQ(rows[4].file().kind, FileKind::kExists);
}

// A row's stage as the list keeps it decides what a job does for it.
TEST(PlanTest, EachStoredStageGivesItsPlanUnderEachMode) {
  const auto row = [](OutcomeKind kind, int status, std::string link, FileKind file) {
    HarvestRow r("10.1000/x");
    r.SetLink(link);
    r.SetOutcome({.kind = kind, .reason = "r", .status = status});
    r.SetFile({.kind = file});
    return r;
  };
  struct Case {
    const char* name;
    HarvestRow row;
    // askPage under kContinue, kRetryAll, kFresh; wantsFile with download under kContinue.
    bool cont, retry, fresh, file;
    KeptReason kept;
  };
  const Case cases[] = {
      {"not asked", HarvestRow("10.1000/x"), true, true, true, true, KeptReason::kNone},
      {"found", row(OutcomeKind::kFound, 200, "/a.pdf", FileKind::kNone), false, false, true, true, KeptReason::kFound},
      {"found, file saved", row(OutcomeKind::kFound, 200, "/a.pdf", FileKind::kSaved), false, false, true, true,
       KeptReason::kFound},
      {"found, file failed", row(OutcomeKind::kFound, 200, "/a.pdf", FileKind::kNotPdf), false, false, true, true,
       KeptReason::kFound},
      {"found without its link", row(OutcomeKind::kFound, 200, "", FileKind::kNone), true, true, true, true,
       KeptReason::kNone},
      {"no button", row(OutcomeKind::kNoButton, 200, "", FileKind::kNone), false, true, true, false, KeptReason::kNoButton},
      {"invalid link", row(OutcomeKind::kBadLink, 200, "", FileKind::kNone), false, false, true, false,
       KeptReason::kBadLink},
      {"404", row(OutcomeKind::kHttpError, 404, "", FileKind::kNone), false, true, true, false, KeptReason::kGone},
      {"410", row(OutcomeKind::kHttpError, 410, "", FileKind::kNone), false, true, true, false, KeptReason::kGone},
      {"500", row(OutcomeKind::kHttpError, 500, "", FileKind::kNone), true, true, true, true, KeptReason::kNone},
      {"403", row(OutcomeKind::kHttpError, 403, "", FileKind::kNone), true, true, true, true, KeptReason::kNone},
      {"network error", row(OutcomeKind::kNetworkError, 0, "", FileKind::kNone), true, true, true, true,
       KeptReason::kNone},
      {"limit", row(OutcomeKind::kLimited, 429, "", FileKind::kNone), true, true, true, true, KeptReason::kNone},
      {"human check", row(OutcomeKind::kHumanCheck, 403, "", FileKind::kNone), true, true, true, true,
       KeptReason::kNone},
      {"page too large", row(OutcomeKind::kTooLarge, 200, "", FileKind::kNone), true, true, true, true,
       KeptReason::kNone},
      {"stopped, an earlier link kept", row(OutcomeKind::kStopped, 0, "/a.pdf", FileKind::kNone), true, true, true, true,
       KeptReason::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowPlan plan = PlanRow(c.row, {.mode = ResumeMode::kContinue, .download = true});
    EXPECT_EQ(plan.askPage, c.cont);
    EXPECT_EQ(plan.kept, c.kept);
    EXPECT_EQ(plan.wantsFile, c.file);
    EXPECT_EQ(PlanRow(c.row, {.mode = ResumeMode::kRetryAll}).askPage, c.retry);
    EXPECT_EQ(PlanRow(c.row, {.mode = ResumeMode::kFresh}).askPage, c.fresh);
    EXPECT_FALSE(PlanRow(c.row, {.mode = ResumeMode::kContinue, .download = false}).wantsFile);
  }
}

// The plan at work: kept pages are not asked; a kept link gets its file,
// unless the file saved for it is still whole in the folder.
TEST(JobTest, RowsContinueWhereTheirStageStands) {
  MirrorServer mirror({{"/10.1000/new", {.body = DownloadButtonPage("/f/new.pdf")}},
                       {"/10.1000/retry", {.body = DownloadButtonPage("/f/retry.pdf")}},
                       {"/f/new.pdf", {.body = Pdf("new")}},
                       {"/f/retry.pdf", {.body = Pdf("retry")}},
                       {"/f/kept.pdf", {.body = Pdf("kept")}},
                       {"/f/saved.pdf", {.body = Pdf("saved again")}},
                       {"/f/gone.pdf", {.body = Pdf("gone")}}});
  TempFolder folder;
  folder.Write("10.1000_saved.pdf", Pdf("saved"));
  const auto found = [&](const std::string& doi, const std::string& link, FileKind file) {
    HarvestRow row(doi);
    row.SetLink(link);
    row.SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接", .host = mirror.host(),
                    .pageUrl = "http://" + mirror.host() + "/" + doi});
    row.SetFile({.kind = file, .reason = "r", .name = "n"});
    return row;
  };
  HarvestRow noButton("10.1000/nobutton");
  noButton.SetOutcome({.kind = OutcomeKind::kNoButton, .reason = "页面无下载按钮"});
  HarvestRow failed("10.1000/retry");
  failed.SetOutcome({.kind = OutcomeKind::kNetworkError, .reason = "网络错误：超时"});
  HarvestList list;
  list.rows.push_back(HarvestRow("10.1000/new"));
  list.rows.push_back(std::move(failed));
  list.rows.push_back(std::move(noButton));
  list.rows.push_back(found("10.1000/kept", "/f/kept.pdf", FileKind::kNone));
  list.rows.push_back(found("10.1000/saved", "/f/saved.pdf", FileKind::kSaved));
  list.rows.push_back(found("10.1000/gone", "/f/gone.pdf", FileKind::kSaved));  // saved, but no longer in the folder
  PauseRecorder pauses;
  Told told;
  CollectLinks(list, MirrorsOf({mirror.host()}), told.Hooks(), {.clock = pauses.Clock()},
               {.download = true, .pdfFolder = folder.path().string(), .mode = ResumeMode::kContinue});
  EXPECT_EQ(Asked(mirror), (std::vector<std::string>{"/10.1000/new", "/f/new.pdf", "/10.1000/retry", "/f/retry.pdf",
                                                     "/f/kept.pdf", "/f/gone.pdf"}));
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_saved.pdf")), Pdf("saved"));
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_gone.pdf")), Pdf("gone"));
  EXPECT_EQ(list.rows[2].outcome().reason, "页面无下载按钮");
  // Nothing is told of the rows that stand.
  for (const std::string& event : told.events) {
    EXPECT_EQ(event.find(" 2 "), std::string::npos) << event;
    EXPECT_EQ(event.find(" 4 "), std::string::npos) << event;
  }
}

TEST(JobTest, HoldAfterCountsTheFailingRowsInARowAndZeroNeverHolds) {
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  for (const int holdAfter : {0, 2, 5}) {
    SCOPED_TRACE(holdAfter);
    HarvestList list = Rows({"10.1000/x1", "10.1000/x2", "10.1000/x3", "10.1000/x4", "10.1000/x5", "10.1000/x6", "10.1000/x7"});
    PauseRecorder pauses;
    Told told;
    const JobSummary summary =
        CollectLinks(list, MirrorsOf({closed}), told.Hooks(), {.clock = pauses.Clock()}, {.holdAfter = holdAfter});
    int asked = 0;
    for (const HarvestRow& row : list.rows) asked += row.kind() == OutcomeKind::kNetworkError;
    EXPECT_EQ(asked, holdAfter == 0 ? 7 : holdAfter);
    EXPECT_EQ(summary.completed, holdAfter == 0);
    EXPECT_EQ(summary.heldAt.empty(), holdAfter == 0);
    if (holdAfter > 0) {
      EXPECT_EQ(summary.heldAt, "镜像连续 " + std::to_string(holdAfter) + " 行无法访问（最近一次：网络错误：连接被拒绝）");
    }
  }
}

// A row whose work runs out of memory (its page's answer too large to hold,
// say) ends the job there, which says so and at which row; the rows before
// keep their results in the list file, and the job still tells its end.
TEST(JobTest, RunningOutOfMemoryEndsTheJobAndKeepsTheRowsBefore) {
  MirrorServer mirror(Pages());
  TempFolder folder;
  ListStoreOpening opening = OpenListStore(folder.Path("list.sqlite3"));
  ASSERT_TRUE(opening.store) << opening.error;
  PauseRecorder pauses;
  Told told;
  JobSeams seams{.fetchPage =
                     [](std::string_view url, CancelToken& token) {
                       if (url.ends_with("/10.1000/b")) throw std::bad_alloc();
                       return FetchMirrorPage(url, &token, kMirrorRequestLimits, {});
                     },
                 .clock = pauses.Clock()};
  const HarvestList list = Rows({"10.1000/a", "10.1000/b", "10.1000/c"});
  Job job({.mirrors = MirrorsOf({mirror.host()})}, told.Hooks(), seams, opening.store.get());
  job.Add(JobRows(list));
  job.Close();
  job.Start();
  const JobSummary summary = job.Wait();
  EXPECT_EQ(summary.failure, "内存不足（正在处理第 2 行）");
  EXPECT_FALSE(summary.completed);
  EXPECT_EQ(Asked(mirror), std::vector<std::string>{"/10.1000/a"});
  EXPECT_EQ(told.events.back(), "ended");
  HarvestList stored;
  std::string error;
  ASSERT_TRUE(opening.store->Restore(&stored, &error)) << error;
  ASSERT_EQ(stored.rows.size(), 1u);
  EXPECT_EQ(stored.rows[0].link(), "https://files.example/a.pdf");
}

}  // namespace
