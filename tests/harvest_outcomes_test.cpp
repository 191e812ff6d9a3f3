// Row outcomes end to end against mirrors of our own on 127.0.0.1: what each
// answer gives, the waits a limiting mirror asks for, the fall back to the
// next mirror, the hold after five, and the report's bytes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/collect.h"
#include "engine/job.h"
#include "engine/export.h"
#include "domain/report.h"
#include "collect_recorder.h"
#include "deadline.h"
#include "http_servers.h"
#include "inet/inet.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

std::string HttpDateIn(std::chrono::seconds ahead) {
  const time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return buffer;
}

struct AnswerCase {
  std::string name;
  MirrorPage page;
  std::string reason;
  std::vector<int> waits;  // the recorded waits, the row's pause last
  std::size_t requests;    // what the mirror saw
};

TEST(RowOutcomeTest, EachAnswerGivesItsOutcomeWaitsAndRequests) {
  const AnswerCase cases[] = {
      {"found", {.body = DownloadButtonPage("https://files.example/a.pdf")}, "找到链接", {8000}, 1},
      {"no button", {.body = "<p>nothing</p>"}, "页面无下载按钮", {8000}, 1},
      {"404", {.status = 404, .body = "gone"}, "HTTP 错误 404 Not Found", {8000}, 1},
      {"500", {.status = 500, .body = "oops"}, "HTTP 错误 500 Internal Server Error", {8000}, 1},
      {"403 challenge", {.status = 403, .body = "<div class=\"h-captcha\"></div>"}, "疑似人机验证", {8000}, 1},
      {"200 challenge", {.body = "<title>Just a moment...</title>"}, "疑似人机验证", {8000}, 1},
      // Asked once more when both the wait asked for and the server's gap
      // have passed, counting down a second at a time.
      {"429 Retry-After: 2, asked once more",
       {.status = 429, .body = "slow", .headers = {{"Retry-After", "2"}}},
       "镜像限流",
       {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 8000},
       2},
      {"429 Retry-After: 10, asked once more after it",
       {.status = 429, .body = "slow", .headers = {{"Retry-After", "10"}}},
       "镜像限流",
       {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 8000},
       2},
      {"CR LF inside the markers", {.body = DownloadButtonPage("https://h/a\r\nb")}, "页面链接无效", {8000}, 1},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    MirrorServer mirror({{"/10.1000/x", c.page}});
    HarvestList list = Rows({"10.1000/x"});
    PauseRecorder waits;
    CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = waits.Clock()});
    EXPECT_EQ(list.rows[0].outcome().reason, c.reason);
    EXPECT_EQ(list.rows[0].outcome().host, mirror.host());
    EXPECT_EQ(waits.Taken(), c.waits);
    EXPECT_EQ(mirror.Requests().size(), c.requests);
  }
}

// A button whose link no browser would follow as a download gives the row no
// link: the export, the report and the download never see one.
TEST(RowOutcomeTest, LinksNoBrowserWouldFollowAreNoLinks) {
  MirrorServer mirror({{"/10.1000/js", {.body = DownloadButtonPage("javascript:void(0)")}},
                       {"/10.1000/ftp", {.body = DownloadButtonPage("ftp://files.example/a.pdf")}},
                       {"/10.1000/bare", {.body = DownloadButtonPage("http://")}},
                       {"/10.1000/ok", {.body = DownloadButtonPage("https://files.example/ok.pdf")}}});
  HarvestList list = Rows({"10.1000/js", "10.1000/ftp", "10.1000/bare", "10.1000/ok"});
  PauseRecorder waits;
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = waits.Clock()});
  const std::vector<std::string> reasons = {"链接协议不支持", "链接协议不支持", "页面链接无效", "找到链接"};
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    EXPECT_EQ(list.rows[i].outcome().reason, reasons[i]) << i;
    EXPECT_EQ(HasLink(list.rows[i]), i == 3) << i;
  }
  EXPECT_EQ(list.rows[0].kind(), OutcomeKind::kBadLink);
  TempFolder folder;
  ASSERT_TRUE(ExportLinks(list, folder.path().string()).empty());
  EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), "\r\nhttps://files.example/ok.pdf");
  EXPECT_EQ(ReadFileBytes(folder.Path("没采集到的.txt")), "\r\n10.1000/js\r\n10.1000/ftp\r\n10.1000/bare");
}

TEST(RowOutcomeTest, A503WithAnHttpDateIsWaitedForToThatDate) {
  MirrorServer mirror({{"/10.1000/x", {.status = 503, .body = "busy", .headers = {{"Retry-After", HttpDateIn(4s)}}}}});
  HarvestList list = Rows({"10.1000/x"});
  PauseRecorder waits;
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = waits.Clock()});
  EXPECT_EQ(list.rows[0].outcome().reason, "镜像限流");
  EXPECT_EQ(mirror.Requests().size(), 2u);
  // Four seconds ahead, to the second, is within the server's gap: the
  // retry waits the gap, counting down.
  EXPECT_EQ(waits.Taken(), (std::vector<int>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 8000}));
}

TEST(RowOutcomeTest, RequestsThatGetNoAnswerAreNetworkErrors) {
  TempFolder dir;
  const SelfSignedCertificate certificate(dir.path().string());
  TestServer tls(certificate.certFile, certificate.keyFile);
  MirrorServer redirecting({{"/10.1000/x", {.status = 302, .location = tls.base() + "/echo"}}});
  struct Case {
    std::string name;
    Text host;
    std::string reason;
  };
  const Case cases[] = {
      {"closed port", "127.0.0.1:" + std::to_string(FreePort()), "网络错误：连接被拒绝"},
      {"name that does not resolve", "no-such-mirror.invalid", "网络错误：无法解析主机名"},
      {"redirect to a self-signed certificate", redirecting.host(), "网络错误：自签名证书"},
  };
  const auto expect = [](const Case& c) {
    SCOPED_TRACE(c.name);
    HarvestList list = Rows({"10.1000/x"});
    PauseRecorder waits;
    CollectLinks(list, MirrorsOf({c.host}), {}, {.clock = waits.Clock()});
    EXPECT_EQ(list.rows[0].kind(), OutcomeKind::kNetworkError);
    EXPECT_EQ(list.rows[0].outcome().reason, c.reason);
    EXPECT_EQ(waits.Taken(), std::vector<int>{8000});
  };
  for (const Case& c : cases) expect(c);

  // A mirror that holds the request past a short receive time-out (set
  // for this case only: a TLS handshake may take longer).
  MirrorServer holding({{"/10.1000/x", {.body = "late"}}});
  holding.Hold("/10.1000/x");
  DWORD receiveMs = 300;
  ASSERT_TRUE(InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs));
  struct Restore {
    ~Restore() {
      DWORD back = 0;
      InternetSetOptionA(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &back, sizeof back);
    }
  } restore;
  expect({"held request", holding.host(), "网络错误：超时"});
}

TEST(RowOutcomeTest, TheNextMirrorIsAskedUntilOneAnswersAndTheFirstLinkWins) {
  MirrorServer failing({{"/10.1000/a", {.status = 500}}, {"/10.1000/b", {.body = "<p>no button</p>"}}});
  MirrorServer limiting({{"/10.1000/a", {.status = 429, .headers = {{"Retry-After", "0"}}}}});
  MirrorServer good({{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
                     {"/10.1000/b", {.body = DownloadButtonPage("https://files.example/b.pdf")}}});
  const Text closed = "127.0.0.1:" + std::to_string(FreePort());
  HarvestList list = Rows({"10.1000/a", "10.1000/b"});
  PauseRecorder waits;
  CollectLinks(list, MirrorsOf({closed, failing.host(), limiting.host(), good.host()}), {},
               {.clock = waits.Clock()});

  // Row a: refused, 500, limited twice (waited for, then asked again), then found.
  EXPECT_EQ(list.rows[0].link(), "https://files.example/a.pdf");
  EXPECT_EQ(list.rows[0].outcome().reason, "找到链接");
  EXPECT_EQ(list.rows[0].outcome().host, good.host());
  EXPECT_EQ(limiting.Requests().size(), 2u);
  // Row b: the second mirror answered without a button; no one else is asked.
  EXPECT_EQ(list.rows[1].link(), "");
  EXPECT_EQ(list.rows[1].outcome().reason, "页面无下载按钮");
  EXPECT_EQ(list.rows[1].outcome().host, failing.host());
  ASSERT_EQ(good.Requests().size(), 1u);
  EXPECT_EQ(good.Requests()[0].line, "GET /10.1000/a HTTP/1.1");
  // Each server keeps its gap: the limiting mirror is asked again once its
  // gap has passed (counted down), row b's first two mirrors then are free
  // again, and the job ends a gap after its last requests.
  EXPECT_EQ(waits.Taken(), (std::vector<int>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 8000}));
}

TEST(RowOutcomeTest, FiveUnreachableRowsInARowHoldTheRun) {
  // Each DOI once: a DOI asked again within a job takes its first answer
  // without a request, which says nothing new of the mirror.
  std::map<std::string, MirrorPage> pages = {{"/10.1000/nobutton", {.body = "<p>no</p>"}}};
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    pages["/10.1000/found" + n] = {.body = DownloadButtonPage("https://files.example/f.pdf")};
    pages["/10.1000/limited" + n] = {.status = 429, .headers = {{"Retry-After", "0"}}};
    pages["/10.1000/check" + n] = {.status = 403, .body = "captcha"};
  }
  MirrorServer mirror(pages);
  // A no-button row and a 404 break the series; the sixth counting row in
  // a row after them is the fifth.
  HarvestList list = Rows({"10.1000/limited0", "10.1000/nobutton", "10.1000/limited1", "10.1000/missing", "10.1000/check0",
                           "10.1000/limited2", "10.1000/check1", "10.1000/limited3", "10.1000/check2", "10.1000/found0"});
  PauseRecorder waits;
  std::vector<Text> questions;
  const JobSummary summary = CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = waits.Clock()});
  EXPECT_FALSE(summary.completed);
  EXPECT_EQ(summary.heldAt, "镜像连续 5 行无法访问（最近一次：疑似人机验证）");
  EXPECT_EQ(list.rows[8].kind(), OutcomeKind::kHumanCheck);
  EXPECT_EQ(list.rows[9].kind(), OutcomeKind::kNotVisited);

  // Asked, the answer decides: go on once, then stop at the next hold.
  HarvestList again = Rows({"10.1000/check3", "10.1000/check4", "10.1000/check5", "10.1000/check6", "10.1000/check7", "10.1000/found1",
                            "10.1000/check8", "10.1000/check9", "10.1000/check10", "10.1000/check11", "10.1000/check0", "10.1000/found2"});
  Job* running = nullptr;
  int asked = 0;
  int answered = 0;
  Job job({.mirrors = MirrorsOf({mirror.host()})},
          {.rowDone = [&](const RowDone& done) { answered += done.row.kind() != OutcomeKind::kNotVisited; },
           .holding =
               [&](const Text& question) {
                 questions.push_back(question);
                 running->AnswerHold(++asked == 1);
               }},
          {.clock = waits.Clock()});
  running = &job;
  std::vector<JobRow> rows;
  for (int i = 0; i < GetRowCount(again); ++i) rows.push_back({.index = i, .row = again.rows[static_cast<std::size_t>(i)]});
  job.Add(std::move(rows));
  job.Close();
  job.Start();
  const JobSummary held = job.Wait();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(answered, 11);
  EXPECT_EQ(job.Progress().counts.found, 1);
  EXPECT_FALSE(held.heldAt.empty());
}

TEST(RowOutcomeTest, ACancelEndsAHoldAndAWait) {
  MirrorServer mirror({{"/10.1000/x", {.status = 429, .headers = {{"Retry-After", "600"}}}}});
  Job job({.mirrors = MirrorsOf({mirror.host()})});
  job.Add({{.index = 0, .row = HarvestRow("10.1000/x")}});
  job.Close();
  job.Start();
  // The job waits on its token for ten minutes; the cancel ends it at once.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (mirror.Requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(mirror.Requests().size(), 1u);
  const auto cancelled = std::chrono::steady_clock::now();
  job.Cancel();
  job.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
  EXPECT_EQ(mirror.Requests().size(), 1u);
}

TEST(ReportTest, BytesForASmallList) {
  // Local time is the machine's: pin it for the expected bytes.
  const char* oldTz = getenv("TZ");
  const std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  using namespace std::chrono;
  const system_clock::time_point at = sys_days{year{2024} / May / 1} + hours{6} + minutes{3} + seconds{22};

  HarvestList list = Rows({"10.1000/a,b", "10.1000/\"q\"", "10.1000/c", "10.1000/d"});
  list.rows[0].SetLink("https://h/a.pdf");
  list.rows[0].SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接", .host = "m1:8080", .requestedAt = at});
  list.rows[1].SetOutcome({.kind = OutcomeKind::kHttpError, .reason = "HTTP 错误 404 Not Found", .host = "m2",
                           .requestedAt = at + 8s});
  list.rows[0].SetFile({.kind = FileKind::kSaved, .reason = "已保存", .name = "10.1000_a%2Cb.pdf"});
  // Asked again through a proxy that was down: the link stands, the failure
  // is its last attempt.
  list.rows[0].SetAttempts(2);
  list.rows[0].SetLastAttempt("代理错误：无法连接代理服务器", at + 3398s);
  list.rows[1].SetAttempts(1);
  // A link without a scheme, as the page wrote it: the report says where it
  // leads from the page that answered; a file not saved has no name.
  list.rows[3].SetLink("//f.example/d.pdf");
  list.rows[3].SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接", .host = "m1:8080",
                           .requestedAt = at, .finalUrl = "https://m2.example/10.1000/d"});
  list.rows[3].SetFile({.kind = FileKind::kNotPdf, .reason = "不是 PDF（HTML 页面）", .name = "10.1000_d.pdf"});
  // Where an import found a DOI goes last, a name with a comma quoted.
  list.rows[0].SetSource("refs.bib：smith2020");
  list.rows[2].SetSource("wos,2024.csv：第 7 行");
  const Text csv = ReportCsv(list);
  // In pieces of any size, the same bytes (the zone still pinned).
  for (std::size_t bytes : {std::size_t{1}, std::size_t{60}, std::size_t{200}, std::size_t{1} << 20}) {
    Text pieces(kReportHeader);
    std::size_t next = 0;
    for (Text piece; next < list.rows.size(); pieces += piece) {
      piece.clear();
      const std::size_t before = next;
      AppendReportLines(list, &next, bytes, &piece);
      if (next == before) {
        ADD_FAILURE() << "no row in a piece of " << bytes;
        break;
      }
    }
    EXPECT_EQ(pieces, csv) << bytes;
  }
  if (oldTz) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  EXPECT_EQ(csv,
            "\xEF\xBB\xBF" "DOI,下载链接,状态,说明,镜像,时间,文件地址,文件,下载说明,尝试次数,最近一次说明,来源\r\n"
            "\"10.1000/a,b\",https://h/a.pdf,找到,找到链接,m1:8080,2024-05-01T14:03:22+08:00,https://h/a.pdf,"
            "10.1000_a%2Cb.pdf,已保存,2,代理错误：无法连接代理服务器（2024-05-01T15:00:00+08:00）,refs.bib：smith2020\r\n"
            "\"10.1000/\"\"q\"\"\",,HTTP 错误,HTTP 错误 404 Not Found,m2,2024-05-01T14:03:30+08:00,,,,1,,\r\n"
            "10.1000/c,,,,,,,,,0,,\"wos,2024.csv：第 7 行\"\r\n"
            "10.1000/d,//f.example/d.pdf,找到,找到链接,m1:8080,2024-05-01T14:03:22+08:00,https://f.example/d.pdf,,"
            "不是 PDF（HTML 页面）,0,,\r\n");

  // The export writes it beside the two files, which keep their bytes.
  TempFolder folder;
  ASSERT_TRUE(ExportLinks(list, folder.path().string()).empty());
  EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), "\r\nhttps://h/a.pdf\r\n//f.example/d.pdf");
  EXPECT_EQ(ReadFileBytes(folder.Path("没采集到的.txt")), "\r\n10.1000/\"q\"\r\n10.1000/c");
  EXPECT_TRUE(ReadFileBytes(folder.Path("采集结果.csv")).starts_with("\xEF\xBB\xBF" "DOI,"));
}

}  // namespace

namespace {

// The report's times, written digit by digit, are what strftime writes, with
// ISO 8601's colon in the offset: east and west, offsets of half and three
// quarters of an hour, both sides of summer time, local mean time.
TEST(ReportTest, LocalTimesAreStrftimesInEveryZone) {
  // The zone of the process comes back however the test ends.
  struct ZoneBack {
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    ~ZoneBack() {
      if (old) {
        setenv("TZ", saved.c_str(), 1);
      } else {
        unsetenv("TZ");
      }
      tzset();
    }
  } zoneBack;
  using namespace std::chrono;
  const system_clock::time_point instants[] = {
      system_clock::time_point{},
      sys_days{year{2024} / March / 10} + 9h + 59min + 59s,
      sys_days{year{2024} / March / 10} + 10h,
      sys_days{year{2024} / October / 27} + 59min + 59s,
      sys_days{year{2024} / October / 27} + 1h,
      sys_days{year{2024} / December / 31} + 23h + 59min + 59s,
      sys_days{year{2099} / June / 1} + 12h + 34min + 56s,
      // Local mean time: an offset with seconds, which are dropped.
      sys_days{year{1900} / January / 1} + 30min,
      sys_days{year{1700} / February / 28},
  };
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/St_Johns", "Asia/Kathmandu", "Europe/Berlin",
                           "Pacific/Chatham", "America/Los_Angeles"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (const system_clock::time_point t : instants) {
      const time_t seconds = system_clock::to_time_t(t);
      tm local{};
      ASSERT_NE(localtime_r(&seconds, &local), nullptr);
      char buffer[40];
      const std::size_t n = strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
      const std::string text(buffer, n);
      EXPECT_EQ(LocalIsoTime(t), text.substr(0, n - 2) + ":" + text.substr(n - 2)) << zone << " " << seconds;
    }
  }
}

// A mirror can hold a row neither with a page that trickles in nor with one
// that never ends: past the deadline, below the speed floor or past the size
// cap the request ends and the row says why.
// A mirror that answers with a huge cookie, or with header after header,
// gets a reason the user can read, not an error number.
TEST(RowOutcomeTest, HeadersTooLargeSayWhat) {
  std::vector<std::pair<std::string, std::string>> many, some;
  for (int i = 0; i < 3000; ++i) many.emplace_back("X-Pad-" + std::to_string(i), std::string(100, 'p'));
  for (int i = 0; i < 100; ++i) some.emplace_back("X-Pad-" + std::to_string(i), std::string(100, 'p'));
  const std::string page = DownloadButtonPage("https://files.example/a.pdf");
  MirrorServer mirror({{"/10.1000/cookie", {.body = page, .headers = {{"Set-Cookie", "big=" + std::string(1 << 20, 'c')}}}},
                       {"/10.1000/many", {.body = page, .headers = many}},
                       {"/10.1000/some", {.body = page, .headers = some}}});
  HarvestList list = Rows({"10.1000/cookie", "10.1000/many", "10.1000/some"});
  PauseRecorder waits;
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = waits.Clock()});
  EXPECT_EQ(list.rows[0].outcome().reason, "网络错误：响应头过大");
  EXPECT_EQ(list.rows[1].outcome().reason, "网络错误：响应头过大");
  EXPECT_EQ(list.rows[2].outcome().reason, "找到链接");
}

TEST(RowOutcomeTest, MirrorPagesAreBoundedInTimeAndSize) {
  TestServer server;
  struct Case {
    std::string name;
    std::string path;
    MirrorRequestLimits limits;
    std::uint32_t error;
    std::string reason;
  };
  const Case cases[] = {
      {"a page past the deadline", "/trickle?every=20",
       {.deadline = 300ms, .lowSpeed = {}, .maxBodyBytes = 1 << 20}, ERROR_INTERNET_TIMEOUT, "网络错误：超时"},
      {"a page below the speed floor", "/trickle?every=20",
       {.deadline = 60s, .lowSpeed = {.bytesPerSecond = 1024, .window = 300ms}, .maxBodyBytes = 1 << 20},
       ERROR_INTERNET_TIMEOUT, "网络错误：超时"},
      {"a page past the run's size cap", "/bytes?n=" + std::to_string(kMirrorRequestLimits.maxBodyBytes + 1),
       kMirrorRequestLimits, ERROR_INTERNET_BODY_TOO_LARGE, "页面过大"},
      {"a page at the cap", "/bytes?n=" + std::to_string(kMirrorRequestLimits.maxBodyBytes), kMirrorRequestLimits,
       0, "页面无下载按钮"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without its bounds a trickling page would never end: a watchdog
    // cancels the request, which then fails as cancelled, not timed out.
    CancelToken request, done;
    std::thread watchdog([&] {
      if (done.WaitFor(kDeadline)) request.Cancel();
    });
    const FetchedPage page = FetchMirrorPage(server.base() + c.path, &request, c.limits);
    done.Cancel();
    watchdog.join();
    EXPECT_EQ(page.error, c.error);
    EXPECT_EQ(ClassifyAnswer({.headers = page.headers, .error = page.error, .body = page.body}).reason, c.reason);
  }
}

}  // namespace
