// Downloading the linked files: names from DOIs, links resolved against the
// page, only whole PDFs kept, pauses, stop and the hold, against file hosts
// of our own on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harvest/collect.h"
#include "harvest/download.h"
#include "harvest/pdf_name.h"
#include "http_servers.h"
#include "mirror_server.h"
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

// The names in folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file host: /pdf/NAME serves files[NAME] as a PDF, /html an HTML page,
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
          released_.wait_for(lock, 20s, [this] { return release_; });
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
  return {.doi = doi, .link = link, .outcome = {.kind = OutcomeKind::kFound, .pageUrl = pageUrl}};
}

struct Recorded {
  std::mutex mutex;
  std::vector<int> pauses;
  std::vector<FileResult> files;
  DownloadSeams Seams() {
    return {.delay = [this](CancelToken& token, int ms) {
      std::lock_guard lock(mutex);
      pauses.push_back(ms);
      return !token.IsCancelled();
    }};
  }
  DownloadHooks Hooks() {
    return {.fileDone = [this](const FileResult& r) {
      std::lock_guard lock(mutex);
      files.push_back(r);
    }};
  }
};

TEST(PdfFileNameTest, NamesStayInTheFolder) {
  struct Case {
    std::string doi;
    std::string name;
  };
  const Case cases[] = {
      {"10.1000/182", "10.1000_182.pdf"},
      {"10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D",
       "10.1002_(SICI)1097-4636(199706)35%3A4%3C477%3A%3AAID-JBM8%3E3.0.CO%3B2-D.pdf"},
      {"../../etc/passwd", "%2E._.._etc_passwd.pdf"},
      {"..", "%2E..pdf"},
      {".hidden", "%2Ehidden.pdf"},
      {"a b\\c", "a%20b%5Cc.pdf"},
      {"\xE4\xB8\xAD", "%E4%B8%AD.pdf"},
      {std::string("x\0y", 3), "x%00y.pdf"},
      {"", "%.pdf"},
      {std::string(250, 'a'), std::string(200, 'a') + ".pdf"},
      // Cut before an escape that would not fit whole.
      {std::string(199, 'a') + " b", std::string(199, 'a') + ".pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doi);
    const Text name = PdfFileName(c.doi);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(name.find('/'), Text::npos);
    EXPECT_NE(name.front(), '.');
  }
}

// A whole PDF lands under its DOI's name, byte for byte; a link without a
// scheme or without a host is followed as a browser on the page would.
TEST(DownloadRunTest, SavesEachPdfUnderItsDoisNameFromResolvedLinks) {
  const std::string a = Pdf(300000);
  const std::string b = Pdf(10);
  FileHost host({{"a", a}, {"b", b}});
  TempFolder folder;
  const std::string pdfFolder = folder.Path("pdf");  // made by the run
  HarvestList list;
  const std::string page = host.Url("/landing/10.1/a?x=1");
  list.rows = {RowWithLink("10.1/a", "//127.0.0.1:" + std::to_string(host.port()) + "/pdf/a", page),
               RowWithLink("10.1/b", "../../pdf/b", page),
               {.doi = "10.1/none"},
               RowWithLink("10.1/a", host.Url("/pdf/a"))};
  Recorded recorded;
  DownloadRun run(list, pdfFolder, recorded.Hooks(), recorded.Seams());
  const DownloadSummary summary = run.Execute();

  EXPECT_TRUE(summary.completed);
  EXPECT_EQ(summary.saved, 2);
  EXPECT_EQ(summary.skipped, 1);  // the second row of 10.1/a shares the file
  EXPECT_EQ(ReadFileBytes(pdfFolder + "/10.1_a.pdf"), a);
  EXPECT_EQ(ReadFileBytes(pdfFolder + "/10.1_b.pdf"), b);
  EXPECT_EQ(FolderNames(pdfFolder), (std::vector<std::string>{"10.1_a.pdf", "10.1_b.pdf"}));
  EXPECT_EQ(host.Requests("/pdf/a"), 1);
  EXPECT_EQ(host.Requests("/pdf/b"), 1);
  ASSERT_EQ(recorded.files.size(), 3u);
  EXPECT_EQ(recorded.files[0].outcome.reason, "已保存");
  EXPECT_EQ(recorded.files[0].outcome.url, host.Url("/pdf/a"));
  EXPECT_EQ(recorded.files[0].outcome.bytes, a.size());
  EXPECT_EQ(recorded.files[1].outcome.url, host.Url("/pdf/b"));
  EXPECT_EQ(recorded.files[2].row, 3);
  EXPECT_EQ(recorded.files[2].outcome.reason, "已存在");
  // A pause after every fetched file, none after the one already there.
  EXPECT_EQ(recorded.pauses, (std::vector<int>{kRowPauseMs, kRowPauseMs}));
}

// The run records the page's URL after its redirects, and that is what a
// link without a scheme or host is relative to.
TEST(DownloadRunTest, LinksResolveAgainstThePageAfterItsRedirects) {
  const std::string pdf = Pdf(5000);
  MirrorServer mirror({{"/10.1/r", {.status = 302, .location = "/moved/10.1/r"}},
                       {"/moved/10.1/r", {.body = DownloadButtonPage("file.pdf")}},
                       {"/moved/10.1/file.pdf", {.body = pdf}}});
  HarvestList list;
  AppendRows(list, {"10.1/r"});
  CollectLinks(list, MirrorsOf({mirror.host()}), {},
               {.delay = [](CancelToken& token, int) { return !token.IsCancelled(); }});
  ASSERT_EQ(CellText(list, 0, 1), "file.pdf");
  EXPECT_EQ(list.rows[0].outcome.pageUrl, "http://" + mirror.host() + "/moved/10.1/r");

  TempFolder folder;
  Recorded recorded;
  DownloadRun run(list, folder.path().string(), recorded.Hooks(), recorded.Seams());
  EXPECT_EQ(run.Execute().saved, 1);
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1_r.pdf")), pdf);
}

// Whatever is not a whole PDF leaves nothing in the folder, and says why.
TEST(FetchFileTest, KeepsOnlyWholePdfs) {
  FileHost host({{"big", Pdf(100000)}});
  struct Case {
    std::string name;
    std::string path;
    FileKind kind;
    std::string reason;
    FileRequestLimits limits = kFileRequestLimits;
  };
  const Case cases[] = {
      {"an HTML page instead of the PDF", "/html", FileKind::kNotPdf, "不是 PDF（HTML 页面）"},
      {"a 404", "/pdf/missing", FileKind::kHttpError, "HTTP 错误 404"},
      {"a human check", "/challenge", FileKind::kHumanCheck, "疑似人机验证"},
      {"a reset mid-transfer", "/reset", FileKind::kNetworkError, "网络错误：连接被重置"},
      {"a file over the cap", "/pdf/big", FileKind::kTooLarge, "文件过大",
       {.deadline = 60s, .lowSpeed = {}, .maxBodyBytes = 50000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const FileOutcome outcome = FetchFile(host.Url(c.path), folder.path().string(), "10.1_x.pdf", {.limits = c.limits});
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.name, "10.1_x.pdf");
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{});
  }
}

// A file the folder holds already is not asked for again, and no pause
// follows it; one that is not a PDF is fetched anew.
TEST(DownloadRunTest, FileAlreadyThereIsSkippedWithoutARequest) {
  FileHost host({{"a", Pdf(100)}, {"b", Pdf(200)}});
  TempFolder folder;
  const std::string there = "%PDF-1.4 saved before";
  folder.Write("10.1_a.pdf", there);
  folder.Write("10.1_b.pdf", "<html>a page saved by hand</html>");
  // A temp file left by a process killed mid-file is no obstacle.
  folder.Write(".10.1_b.pdf.part", "%PDF-1.7 half");
  HarvestList list;
  list.rows = {RowWithLink("10.1/a", host.Url("/pdf/a")), RowWithLink("10.1/b", host.Url("/pdf/b"))};
  Recorded recorded;
  DownloadRun run(list, folder.path().string(), recorded.Hooks(), recorded.Seams());
  const DownloadSummary summary = run.Execute();
  EXPECT_EQ(summary.skipped, 1);
  EXPECT_EQ(summary.saved, 1);
  EXPECT_EQ(host.Requests("/pdf/a"), 0);
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1_a.pdf")), there);
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1_b.pdf")), Pdf(200));
  EXPECT_EQ(FolderNames(folder.path()), (std::vector<std::string>{"10.1_a.pdf", "10.1_b.pdf"}));
  EXPECT_EQ(recorded.pauses, std::vector<int>{kRowPauseMs});
}

// DOIs that would climb out of the folder or hold bytes a name cannot.
TEST(DownloadRunTest, EveryDoiNamesAFileInsideTheFolder) {
  FileHost host({{"a", Pdf(10)}});
  TempFolder outer;
  const std::string inner = outer.Path("pdf");
  HarvestList list;
  list.rows = {RowWithLink("../../escape", host.Url("/pdf/a")), RowWithLink("10.1/a b:c", host.Url("/pdf/a"))};
  Recorded recorded;
  DownloadRun run(list, inner, recorded.Hooks(), recorded.Seams());
  EXPECT_EQ(run.Execute().saved, 2);
  EXPECT_EQ(FolderNames(inner), (std::vector<std::string>{"%2E._.._escape.pdf", "10.1_a%20b%3Ac.pdf"}));
  EXPECT_EQ(FolderNames(outer.path()), std::vector<std::string>{"pdf"});
}

// A stop during a transfer ends it at once and leaves no file behind.
TEST(DownloadRunTest, StopDuringATransferLeavesNoFile) {
  FileHost host({});
  TempFolder folder;
  HarvestList list;
  list.rows = {RowWithLink("10.1/slow", host.Url("/slow")), RowWithLink("10.1/next", host.Url("/pdf/next"))};
  Recorded recorded;
  std::atomic<std::uint64_t> received{0};
  DownloadHooks hooks = recorded.Hooks();
  hooks.received = [&received](int, std::uint64_t bytes) { received = bytes; };
  DownloadRun run(list, folder.path().string(), hooks, recorded.Seams());
  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return received.load() > 0; }, 20s));
  run.Cancel();
  run.Wait();
  ASSERT_EQ(recorded.files.size(), 1u);
  EXPECT_EQ(recorded.files[0].outcome.kind, FileKind::kStopped);
  EXPECT_EQ(recorded.files[0].outcome.reason, "已停止");
  EXPECT_EQ(host.Requests("/pdf/next"), 0);
  EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{});
}

// Five files in a row that fail as a gone host would end the run.
TEST(DownloadRunTest, FiveNetworkFailuresInARowEndTheRun) {
  const int closedPort = FreePort();
  HarvestList list;
  for (int i = 0; i < 7; ++i) {
    list.rows.push_back(RowWithLink("10.1/" + std::to_string(i), "http://127.0.0.1:" + std::to_string(closedPort) + "/x"));
  }
  TempFolder folder;
  Recorded recorded;
  DownloadRun run(list, folder.path().string(), recorded.Hooks(), recorded.Seams());
  const DownloadSummary summary = run.Execute();
  EXPECT_FALSE(summary.completed);
  EXPECT_EQ(summary.failed, kHoldAfterFiles);
  EXPECT_EQ(summary.heldAt, "连续 5 个文件下载失败（最近一次：网络错误：连接被拒绝）");
  EXPECT_EQ(recorded.files.size(), static_cast<std::size_t>(kHoldAfterFiles));
}

}  // namespace
