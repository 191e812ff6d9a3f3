// Downloading the linked files: names from DOIs, links resolved against the
// page, only whole PDFs kept, pauses, stop and the hold, against file hosts
// of our own on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/collect.h"
#include "engine/download.h"
#include "engine/export.h"
#include "engine/job.h"
#include "collect_recorder.h"
#include "domain/pdf_name.h"
#include "deadline.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "rerun.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

std::string Pdf(std::size_t n) {
  std::string bytes = "%PDF-1.7\n";
  bytes += PatternBytes(n);
  bytes += "\n%%EOF\n";
  return bytes;
}

// A file host: /pdf/NAME serves files[NAME] as a PDF, /held/NAME the same
// with its second half only after Release (or 20 s), /html an HTML page,
// /challenge a human check, /reset half a PDF and then a closed
// connection, /slow a PDF start and then nothing until Release (or 20 s);
// anything else is a 404. Counts the requests per path.
class FileHost {
 public:
  explicit FileHost(std::map<std::string, std::string> files) : files_(std::move(files)) {
    server_.Get(R"(/pdf/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      Count(req.path);
      const auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("<html>not here</html>", "text/html");
        return;
      }
      res.set_content(it->second, "application/pdf");
    });
    server_.Get(R"(/held/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      Count(req.path);
      const std::string body = files_.at(req.matches[1]);
      res.set_content_provider(body.size(), "application/pdf",
                               [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t half = body.size() / 2;
                                 if (offset == 0) return sink.write(body.data(), half);
                                 {
                                   std::unique_lock lock(mutex_);
                                   released_.wait_for(lock, kDeadline, [this] { return release_; });
                                 }
                                 return sink.write(body.data() + offset, body.size() - offset);
                               });
    });
    server_.Get("/html", [this](const httplib::Request& req, httplib::Response& res) {
      Count(req.path);
      res.set_content("<!DOCTYPE html><html><body>" + std::string(200000, 'x') + "</body></html>", "text/html");
    });
    server_.Get("/challenge", [this](const httplib::Request& req, httplib::Response& res) {
      Count(req.path);
      res.status = 403;
      res.set_content("<html><title>Just a moment...</title></html>", "text/html");
    });
    server_.Get("/reset", [this](const httplib::Request& req, httplib::Response& res) {
      Count(req.path);
      res.set_content_provider(1 << 20, "application/pdf", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // the connection ends, short of its length
        const std::string start = Pdf(64 * 1024);
        sink.write(start.data(), start.size());
        return true;
      });
    });
    server_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      Count(req.path);
      res.set_content_provider(1 << 20, "application/pdf", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) {
          std::unique_lock lock(mutex_);
          released_.wait_for(lock, kDeadline, [this] { return release_; });
          return false;
        }
        const std::string start = Pdf(1000);
        sink.write(start.data(), start.size());
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitUntil([this] { return server_.is_running(); });
  }
  ~FileHost() {
    Release();
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  int Requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

 private:
  void Count(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++counts_[path];
  }
  httplib::Server server_;
  std::map<std::string, std::string> files_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::map<std::string, int> counts_;
};

HarvestRow RowWithLink(const std::string& doi, const std::string& link, const std::string& pageUrl = "") {
  HarvestRow row(doi);
  row.SetLink(link);
  row.SetOutcome({.kind = OutcomeKind::kFound, .finalUrl = pageUrl});
  return row;
}

// A job that fetches the files of rows with a link, on this thread, its
// waits recorded and taking no time; what it told of each file.
struct Recorded {
  std::mutex mutex;
  PauseRecorder pauses;
  std::vector<std::pair<std::int64_t, FileOutcome>> files;
  JobHooks Hooks() {
    return {.fileDone = [this](const FileDone& done) {
      std::lock_guard lock(mutex);
      files.emplace_back(done.index, done.row.file());
    }};
  }
  std::vector<int> Pauses() { return pauses.Taken(); }
};

std::unique_ptr<Job> FileJob(const HarvestList& list, const std::string& folder, Recorded& recorded, JobHooks hooks) {
  auto job = std::make_unique<Job>(JobOptions{.download = true, .pdfFolder = folder, .pages = false}, std::move(hooks),
                                   JobSeams{.clock = recorded.pauses.Clock()});
  std::vector<JobRow> rows;
  for (int i = 0; i < GetRowCount(list); ++i) rows.push_back({.index = i, .row = list.rows[static_cast<std::size_t>(i)]});
  job->Add(std::move(rows));
  job->Close();
  return job;
}

// The job run to its end; where it stands then.
JobProgress Download(const HarvestList& list, const std::string& folder, Recorded& recorded, JobSummary* summary = nullptr) {
  const std::unique_ptr<Job> job = FileJob(list, folder, recorded, recorded.Hooks());
  job->Start();
  const JobSummary ended = job->Wait();
  if (summary) *summary = ended;
  return job->Progress();
}

// A whole PDF lands under its DOI's name, byte for byte; a link without a
// scheme or without a host is followed as a browser on the page would.
TEST(FileJobTest, SavesEachPdfUnderItsDoisNameFromResolvedLinks) {
  const std::string a = Pdf(300000);
  const std::string b = Pdf(10);
  FileHost host({{"a", a}, {"b", b}});
  TempFolder folder;
  const std::string pdfFolder = folder.Path("pdf");  // made by the run
  HarvestList list;
  const std::string page = host.Url("/landing/10.1000/a?x=1");
  list.rows.push_back(RowWithLink("10.1000/a", "//127.0.0.1:" + std::to_string(host.port()) + "/pdf/a", page));
  list.rows.push_back(RowWithLink("10.1000/b", "../../pdf/b", page));
  list.rows.push_back(HarvestRow("10.1000/none"));
  list.rows.push_back(RowWithLink("10.1000/a", host.Url("/pdf/a")));
  Recorded recorded;
  JobSummary summary;
  const JobProgress progress = Download(list, pdfFolder, recorded, &summary);

  EXPECT_TRUE(summary.completed);
  EXPECT_EQ(progress.filesSaved, 2);
  EXPECT_EQ(progress.filesThere, 1);  // the second row of 10.1000/a shares the file
  EXPECT_EQ(ReadFileBytes(pdfFolder + "/10.1000_a.pdf"), a);
  EXPECT_EQ(ReadFileBytes(pdfFolder + "/10.1000_b.pdf"), b);
  EXPECT_EQ(NamesIn(pdfFolder), (std::vector<std::string>{"10.1000_a.pdf", "10.1000_b.pdf"}));
  EXPECT_EQ(host.Requests("/pdf/a"), 1);
  EXPECT_EQ(host.Requests("/pdf/b"), 1);
  ASSERT_EQ(recorded.files.size(), 3u);
  EXPECT_EQ(recorded.files[0].second.reason, "已保存");
  EXPECT_EQ(recorded.files[0].second.url, host.Url("/pdf/a"));
  EXPECT_EQ(recorded.files[0].second.bytes, a.size());
  EXPECT_EQ(recorded.files[1].second.url, host.Url("/pdf/b"));
  EXPECT_EQ(recorded.files[2].first, 3);
  EXPECT_EQ(recorded.files[2].second.reason, "已存在");
  // The host's gap before its second file and after the last; nothing for
  // the one already there.
  EXPECT_EQ(recorded.Pauses(), (std::vector<int>{8000, 8000}));
}

// The run records the page's URL after its redirects, and that is what a
// link without a scheme or host is relative to: the cell holds the link so
// resolved.
TEST(FileJobTest, LinksResolveAgainstThePageAfterItsRedirects) {
  const std::string pdf = Pdf(5000);
  MirrorServer mirror({{"/10.1000/r", {.status = 302, .location = "/moved/10.1000/r"}},
                       {"/moved/10.1000/r", {.body = DownloadButtonPage("file.pdf")}},
                       {"/moved/10.1000/file.pdf", {.body = pdf}}});
  HarvestList list;
  AppendRows(list, {"10.1000/r"});
  PauseRecorder pauses;
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.clock = pauses.Clock()});
  ASSERT_EQ(CellText(list, 0, 1), "http://" + mirror.host() + "/moved/10.1000/file.pdf");
  EXPECT_EQ(list.rows[0].outcome().pageUrl, "http://" + mirror.host() + "/10.1000/r");
  EXPECT_EQ(list.rows[0].outcome().finalUrl, "http://" + mirror.host() + "/moved/10.1000/r");

  TempFolder folder;
  Recorded recorded;
  EXPECT_EQ(Download(list, folder.path().string(), recorded).filesSaved, 1);
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_r.pdf")), pdf);
}

// Whatever is not a whole PDF leaves nothing in the folder, and says why.
TEST(FetchFileTest, KeepsOnlyWholePdfs) {
  const std::string html = "<html><body>Service unavailable</body></html>";
  FileHost host({{"big", Pdf(100000)},
                 {"turns-html", "%PDF-1.7\n" + PatternBytes(200000) + html},
                 {"eof-far", Pdf(1000) + std::string(1024, ' ')},
                 {"eof-near", Pdf(1000) + std::string(1017, ' ')}});
  struct Case {
    std::string name;
    std::string url;
    FileKind kind;
    std::string reason;
    FileRequestLimits limits = kFileRequestLimits;
  };
  const Case cases[] = {
      {"an HTML page instead of the PDF", host.Url("/html"), FileKind::kNotPdf, "不是 PDF（HTML 页面）"},
      {"a 404", host.Url("/pdf/missing"), FileKind::kHttpError, "HTTP 错误 404"},
      {"a human check", host.Url("/challenge"), FileKind::kHumanCheck, "疑似人机验证"},
      {"a reset mid-transfer", host.Url("/reset"), FileKind::kNetworkError, "网络错误：连接被重置"},
      {"a file over the cap", host.Url("/pdf/big"), FileKind::kTooLarge, "文件过大",
       {.deadline = 60s, .lowSpeed = {}, .maxBodyBytes = 50000}},
      {"a PDF that turns into an HTML page", host.Url("/pdf/turns-html"), FileKind::kIncomplete, "文件不完整"},
      {"%%EOF further back than 1,024 bytes", host.Url("/pdf/eof-far"), FileKind::kIncomplete, "文件不完整"},
      // Other schemes are not asked for at all, not even as HTTP from a
      // host named after the scheme.
      {"ftp", "ftp://127.0.0.1:" + std::to_string(host.port()) + "/pdf/big", FileKind::kRefusedLink, "链接协议不支持"},
      {"file", "file:///etc/passwd", FileKind::kRefusedLink, "链接协议不支持"},
      {"dict", "DICT://127.0.0.1:" + std::to_string(host.port()) + "/pdf/big", FileKind::kRefusedLink,
       "链接协议不支持"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const FileOutcome outcome = FetchFile(c.url, folder.path().string(), "10.1000_x.pdf", {.limits = c.limits});
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.name, "10.1000_x.pdf");
    EXPECT_EQ(outcome.url, c.url);
    EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{});
  }
  EXPECT_EQ(host.Requests("/pdf/big"), 1);  // the cap's case alone

  // %%EOF within the last 1,024 bytes, with blanks after it, is whole.
  TempFolder folder;
  const FileOutcome near = FetchFile(host.Url("/pdf/eof-near"), folder.path().string(), "n.pdf");
  EXPECT_EQ(near.kind, FileKind::kSaved);
  EXPECT_EQ(ReadFileBytes(folder.Path("n.pdf")), Pdf(1000) + std::string(1017, ' '));
}

// A real PDF of several pages, linearized and with object streams, as qpdf
// writes it, is saved byte for byte.
TEST(FetchFileTest, SavesARealMultiPagePdfWhole) {
  if (std::system("command -v qpdf >/dev/null") != 0) GTEST_SKIP() << "qpdf is missing (scripts/install-deps.sh --tests)";
  TempFolder work;
  // One page written by hand, with a correct cross-reference table.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length 35 >>\nstream\nBT /F1 12 Tf 20 100 Td (page) Tj ET\nendstream"};
  std::string one = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(one.size());
    one += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = one.size();
  one += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    one += line;
  }
  one += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  work.Write("one.pdf", one);
  std::string pages;
  for (int i = 0; i < 300; ++i) pages += " " + work.Path("one.pdf");
  const std::string command = "qpdf --empty --pages" + pages + " -- --linearize --object-streams=generate " +
                              work.Path("many.pdf");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string pdf = ReadFileBytes(work.Path("many.pdf"));
  ASSERT_TRUE(pdf.starts_with("%PDF-"));

  FileHost host({{"many", pdf}});
  TempFolder folder;
  const FileOutcome outcome = FetchFile(host.Url("/pdf/many"), folder.path().string(), "10.1000_m.pdf");
  EXPECT_EQ(outcome.kind, FileKind::kSaved) << outcome.reason;
  EXPECT_EQ(outcome.bytes, pdf.size());
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_m.pdf")), pdf);
  const std::string check = "qpdf --check " + folder.Path("10.1000_m.pdf") + " >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// Two downloads into one folder (two jobs, one file) each keep their own
// temp file: neither removes the other's, and both end saved.
TEST(FetchFileTest, TwoFetchesOfOneFileAtOnceBothSave) {
  const std::string pdf = Pdf(400000);
  FileHost host({{"a", pdf}});
  TempFolder folder;
  std::atomic<std::uint64_t> received{0};
  FileOutcome first;
  std::thread slow([&] {
    first = FetchFile(host.Url("/held/a"), folder.path().string(), "10.1000_a.pdf",
                      {.received = [&received](std::uint64_t bytes) { received = bytes; }});
  });
  ASSERT_TRUE(WaitUntil([&] { return received.load() > 0; }, kDeadline));
  const FileOutcome second = FetchFile(host.Url("/pdf/a"), folder.path().string(), "10.1000_a.pdf");
  host.Release();
  slow.join();
  EXPECT_EQ(second.kind, FileKind::kSaved) << second.reason;
  EXPECT_EQ(first.kind, FileKind::kSaved) << first.reason;
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_a.pdf")), pdf);
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{"10.1000_a.pdf"});
}

// In a folder its owner may write but not read (mode 0300) a file is saved
// but the folder cannot be synced: the row says both. Root reads every
// folder, so this runs as another user (see below).
TEST(FileSyncAsUserTest, SavedFileWhoseFolderCannotBeSyncedSaysSo) {
  if (!RunningInside("DOI_HARVEST_AS_USER")) GTEST_SKIP() << "runs only as the user the test below chooses";
  ASSERT_NE(geteuid(), 0u);
  const std::string pdf = Pdf(1000);
  FileHost host({{"a", pdf}});
  TempFolder folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0300));
  const FileOutcome outcome = FetchFile(host.Url("/pdf/a"), folder.path().string(), "10.1000_a.pdf");
  EXPECT_EQ(outcome.kind, FileKind::kSaved);
  EXPECT_EQ(outcome.reason, "已保存，但未能同步到磁盘：" + SystemErrorText(EACCES));
  HarvestList list;
  list.rows.emplace_back("10.1000/a");
  list.rows[0].SetLink("L");
  EXPECT_EQ(ExportLinks(list, folder.path().string()),
            (TextList{"已写入 " + folder.Path("采集到的.txt") + "，但未能同步到磁盘：" + SystemErrorText(EACCES),
                      "已写入 " + folder.Path("没采集到的.txt") + "，但未能同步到磁盘：" + SystemErrorText(EACCES),
                      "已写入 " + folder.Path("采集结果.csv") + "，但未能同步到磁盘：" + SystemErrorText(EACCES)}));
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0700));
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_a.pdf")), pdf);
  EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), "\r\nL");
}

TEST(FetchFileTest, SavedFileWhoseFolderCannotBeSyncedSaysSoAsAnotherUser) {
  if (const auto why = AnotherUserUnavailable()) GTEST_SKIP() << *why;
  const Rerun inner = RerunUnder(kAsNobody, "FileSyncAsUserTest.*", "DOI_HARVEST_AS_USER");
  ExpectInnerTestsPassed(inner, 1);
}

// A file the folder holds already is not asked for again, and no pause
// follows it; one that is not a PDF is fetched anew.
TEST(FileJobTest, FileAlreadyThereIsSkippedWithoutARequest) {
  FileHost host({{"a", Pdf(100)}, {"b", Pdf(200)}});
  TempFolder folder;
  const std::string there = "%PDF-1.4 saved before";
  folder.Write("10.1000_a.pdf", there);
  folder.Write("10.1000_b.pdf", "<html>a page saved by hand</html>");
  // Saved under the name an earlier version gave "10.1000/c_d".
  folder.Write("10.1000_c_d.pdf", "%PDF-1.4 saved by an earlier version");
  // A temp file left a day ago by a process killed mid-file goes.
  ASSERT_TRUE(SetWrittenDaysAgo(folder.Write(".10.1_b.pdf.Ab12Cd.part", "%PDF-1.7 half"), 2));
  HarvestList list;
  list.rows.push_back(RowWithLink("10.1000/a", host.Url("/pdf/a")));
  list.rows.push_back(RowWithLink("10.1000/b", host.Url("/pdf/b")));
  list.rows.push_back(RowWithLink("10.1000/c_d", host.Url("/pdf/c")));
  Recorded recorded;
  const JobProgress progress = Download(list, folder.path().string(), recorded);
  EXPECT_EQ(progress.filesThere, 2);
  EXPECT_EQ(progress.filesSaved, 1);
  EXPECT_EQ(host.Requests("/pdf/a"), 0);
  EXPECT_EQ(host.Requests("/pdf/c"), 0);
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_a.pdf")), there);
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_b.pdf")), Pdf(200));
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_c%5Fd.pdf")), "%PDF-1.4 saved by an earlier version");
  EXPECT_EQ(NamesIn(folder.path()), (std::vector<std::string>{"10.1000_a.pdf", "10.1000_b.pdf", "10.1000_c%5Fd.pdf"}));
  EXPECT_EQ(recorded.Pauses(), std::vector<int>{8000});
}

// DOIs that would climb out of the folder or hold bytes a name cannot.
TEST(FileJobTest, EveryDoiNamesAFileInsideTheFolder) {
  FileHost host({{"a", Pdf(10)}});
  TempFolder outer;
  const std::string inner = outer.Path("pdf");
  HarvestList list;
  list.rows.push_back(RowWithLink("../../escape", host.Url("/pdf/a")));
  list.rows.push_back(RowWithLink("10.1000/a|b:c\\d", host.Url("/pdf/a")));
  Recorded recorded;
  EXPECT_EQ(Download(list, inner, recorded).filesSaved, 2);
  EXPECT_EQ(NamesIn(inner), (std::vector<std::string>{"%2E._.._escape.pdf", "10.1000_a%7Cb%3Ac%5Cd.pdf"}));
  EXPECT_EQ(NamesIn(outer.path()), std::vector<std::string>{"pdf"});
}

// A stop during a transfer ends it at once and leaves no file behind.
TEST(FileJobTest, StopDuringATransferLeavesNoFile) {
  FileHost host({});
  TempFolder folder;
  HarvestList list;
  list.rows.push_back(RowWithLink("10.1000/slow", host.Url("/slow")));
  list.rows.push_back(RowWithLink("10.1000/next", host.Url("/pdf/next")));
  Recorded recorded;
  std::atomic<std::uint64_t> received{0};
  JobHooks hooks = recorded.Hooks();
  hooks.fileProgress = [&received](std::int64_t, std::uint64_t bytes) { received = bytes; };
  const std::unique_ptr<Job> job = FileJob(list, folder.path().string(), recorded, hooks);
  job->Start();
  ASSERT_TRUE(WaitUntil([&] { return received.load() > 0; }, kDeadline));
  job->Cancel();
  job->Wait();
  ASSERT_EQ(recorded.files.size(), 1u);
  EXPECT_EQ(recorded.files[0].second.kind, FileKind::kStopped);
  EXPECT_EQ(recorded.files[0].second.reason, "已停止");
  EXPECT_EQ(host.Requests("/pdf/next"), 0);
  EXPECT_EQ(NamesIn(folder.path()), std::vector<std::string>{});
}

// Runs in a network namespace of its own (see the test below): the
// documentation address 198.51.100.1 plays a mirror outside the user's
// network, 127.0.0.1 the user's machine.
TEST(DownloadNamespaceTest, APageOutsideCannotSendADownloadInward) {
  if (!RunningInside("DOI_HARVEST_IN_NETNS")) GTEST_SKIP() << "runs only inside the namespace the test below makes";
  ASSERT_EQ(std::system("ip link set lo up && ip addr add 198.51.100.1/32 dev lo && ip addr add 198.51.100.2/32 dev lo"),
            0);
  RawServer inside;  // answers anything with 200 and the request: a %PDF- body if it were asked right
  FileHost files({{"a", Pdf(1000)}});
  const std::string filesOutside = "198.51.100.2";
  httplib::Server outsideFiles;
  outsideFiles.Get("/b.pdf", [](const httplib::Request&, httplib::Response& res) { res.set_content(Pdf(500), "application/pdf"); });
  const int outsidePort = outsideFiles.bind_to_any_port(filesOutside);
  std::thread serving([&] { outsideFiles.listen_after_bind(); });
  ASSERT_TRUE(WaitUntil([&] { return outsideFiles.is_running(); }));
  const std::string rawPort = std::to_string(inside.port());
  const std::string filesPort = std::to_string(files.port());
  MirrorServer outside({{"/10.1000/loopback", {.body = DownloadButtonPage("http://127.0.0.1:" + rawPort + "/a.pdf")}},
                        {"/10.1000/by-name", {.body = DownloadButtonPage("http://localhost:" + rawPort + "/a.pdf")}},
                        {"/10.1000/onward", {.body = DownloadButtonPage("http://" + filesOutside + ":" +
                                                                     std::to_string(outsidePort) + "/b.pdf")}}},
                       "198.51.100.1");
  MirrorServer own({{"/10.1000/own", {.body = DownloadButtonPage("http://127.0.0.1:" + filesPort + "/pdf/a")}}});

  HarvestList list;
  AppendRows(list, {"10.1000/loopback", "10.1000/by-name", "10.1000/onward"});
  PauseRecorder pauses;
  CollectLinks(list, MirrorsOf({outside.host()}), {}, {.clock = pauses.Clock()});
  HarvestList ownList;
  AppendRows(ownList, {"10.1000/own"});
  CollectLinks(ownList, MirrorsOf({own.host()}), {}, {.clock = pauses.Clock()});
  list.rows.push_back(ownList.rows[0]);

  TempFolder folder;
  Recorded recorded;
  const JobProgress progress = Download(list, folder.path().string(), recorded);
  ASSERT_EQ(recorded.files.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(recorded.files[static_cast<std::size_t>(i)].second.kind, FileKind::kRefusedLink) << i;
    EXPECT_EQ(recorded.files[static_cast<std::size_t>(i)].second.reason, "文件地址指向本机或内网") << i;
  }
  EXPECT_EQ(inside.accepted(), 0) << "a connection reached the machine";
  // A link outward, and one inward from the user's own mirror, are followed.
  EXPECT_EQ(recorded.files[2].second.kind, FileKind::kSaved) << recorded.files[2].second.reason;
  EXPECT_EQ(recorded.files[3].second.kind, FileKind::kSaved) << recorded.files[3].second.reason;
  EXPECT_EQ(progress.filesSaved, 2);
  outsideFiles.stop();
  serving.join();
}

TEST(FileJobTest, APageOutsideCannotSendADownloadInwardInANetworkNamespace) {
  if (const auto why = NetworkNamespaceUnavailable()) GTEST_SKIP() << *why;
  const Rerun inner = RerunUnder({"unshare", "-n"}, "DownloadNamespaceTest.*", "DOI_HARVEST_IN_NETNS");
  ExpectInnerTestsPassed(inner, 1);
}

// Five files in a row that fail as a gone host would end the run.
TEST(FileJobTest, FiveNetworkFailuresInARowEndTheRun) {
  const int closedPort = FreePort();
  HarvestList list;
  for (int i = 0; i < 7; ++i) {
    list.rows.push_back(RowWithLink("10.1000/" + std::to_string(i), "http://127.0.0.1:" + std::to_string(closedPort) + "/x"));
  }
  TempFolder folder;
  Recorded recorded;
  JobSummary summary;
  const JobProgress progress = Download(list, folder.path().string(), recorded, &summary);
  EXPECT_FALSE(summary.completed);
  EXPECT_EQ(progress.filesFailed, kHoldAfterRows);
  EXPECT_EQ(summary.heldAt, "连续 5 个文件下载失败（最近一次：网络错误：连接被拒绝）");
  EXPECT_EQ(recorded.files.size(), static_cast<std::size_t>(kHoldAfterRows));
}

}  // namespace
