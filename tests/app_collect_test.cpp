// The collection run end to end: a DOI file dropped on the real window
// (offscreen), "采链接" against a mirror of our own on 127.0.0.1, the export.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collect_recorder.h"
#include "collect_window.h"
#include "app/window/harvest_window.h"
#include "app/batch/settings.h"
#include "deadline.h"
#include "drag_and_drop.h"
#include "engine/collect.h"
#include "engine/download.h"
#include "engine/export.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "modal_dialog.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

const std::string kMobileAgent(kMobileUserAgentHeader.substr(std::string_view("User-Agent: ").size()));

// The pages of the mirror: every way a page can carry, hide or lack a link.
std::map<std::string, MirrorPage> Pages() {
  return {
      {"/10.1000/plain", {.body = DownloadButtonPage("https://files.example/plain.pdf")}},
      {"/10.1000/escaped",
       {.body = "<button onclick=\"location.href='https:\\/\\/files.example\\/escaped.pdf?download=true'\">"}},
      {"/10.1000/quote",
       {.body = "<button onclick=\\\"location.href='//files.example/quote.pdf?download=true\\'\">"}},
      {"/10.1000/twice",
       {.body = "onclick=\"location.href='first onclick=\"location.href='second?download=true' "
                "?download=true'"}},
      {"/10.1000/noright", {.body = "<button onclick=\"location.href='https://files.example/x.pdf'\">"}},
      {"/10.1000/nomarkers", {.body = "<html><body>nothing to see</body></html>"}},
      {"/10.1000/error404", {.status = 404, .body = DownloadButtonPage("https://files.example/from404.pdf")}},
      {"/10.1000/moved", {.status = 302, .location = "/10.1000/plain-new"}},
      {"/10.1000/plain-new", {.body = DownloadButtonPage("https://files.example/moved.pdf")}},
      {"/10.1002/(SICI)1097-4636(199706)35:4%3C477::AID-JBM8%3E3.0.CO;2-D",
       {.body = DownloadButtonPage("https://files.example/sici.pdf")}},
  };
}


TEST_F(CollectTest, EveryRowIsRequestedInOrderAndItsLinkTakenFromThePage) {
  MirrorServer mirror(Pages());
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/plain\r\n10.1000/escaped\r\n10.1000/quote\r\n10.1000/twice\r\n10.1000/noright\r\n"
       "10.1000/nomarkers\r\n10.1000/error404\r\n10.1000/moved\r\n\r\n"
       "10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D\r\n");
  ASSERT_EQ(GetRowCount(window_.list()), 10);

  ChooseCollect();

  // Each link as the page's address resolves it; an absolute one as it stands.
  const std::string twice = "http://" + mirror.host() + "/10.1000/first onclick=\"location.href='second";
  EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", "https://files.example/escaped.pdf",
                                   "http://files.example/quote.pdf", twice, "", "",
                                   "https://files.example/from404.pdf", "https://files.example/moved.pdf",
                                   "", "https://files.example/sici.pdf"}));
  // After every row asked, the last one included; the blank line holds no
  // DOI and is not asked.
  EXPECT_EQ(Pauses(), std::vector<int>(9, 8000));
  EXPECT_EQ(window_.list().list().rows[8].outcome().reason, "不是 DOI");

  const auto [collected, uncollected] = Export();
  EXPECT_EQ(collected,
            "\r\nhttps://files.example/plain.pdf\r\nhttps://files.example/escaped.pdf\r\nhttp://files.example/quote.pdf"
            "\r\n" + twice + "\r\nhttps://files.example/from404.pdf"
            "\r\nhttps://files.example/moved.pdf\r\nhttps://files.example/sici.pdf");
  EXPECT_EQ(uncollected, "\r\n10.1000/noright\r\n10.1000/nomarkers\r\n");

  const std::vector<MirrorRequest> requests = mirror.Requests();
  const std::vector<std::string> expectedLines = {
      "GET /10.1000/plain HTTP/1.1",     "GET /10.1000/escaped HTTP/1.1",   "GET /10.1000/quote HTTP/1.1",
      "GET /10.1000/twice HTTP/1.1",     "GET /10.1000/noright HTTP/1.1",   "GET /10.1000/nomarkers HTTP/1.1",
      "GET /10.1000/error404 HTTP/1.1",  "GET /10.1000/moved HTTP/1.1",     "GET /10.1000/plain-new HTTP/1.1",
      "GET /10.1002/(SICI)1097-4636(199706)35:4%3C477::AID-JBM8%3E3.0.CO;2-D HTTP/1.1"};
  ASSERT_EQ(requests.size(), expectedLines.size());
  const std::string base = "http://" + mirror.host() + "/";
  const std::vector<std::string> pageUrls = {
      base + "10.1000/plain",  base + "10.1000/escaped",  base + "10.1000/quote",   base + "10.1000/twice",
      base + "10.1000/noright", base + "10.1000/nomarkers", base + "10.1000/error404", base + "10.1000/moved",
      base + "10.1000/moved",  base + "10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(expectedLines[i]);
    EXPECT_EQ(requests[i].line, expectedLines[i]);
    EXPECT_EQ(requests[i].headers.count("User-Agent"), 1u);
    EXPECT_EQ(requests[i].Header("User-Agent"), kMobileAgent);
    EXPECT_EQ(requests[i].Header("Accept"), "*/*");
    EXPECT_EQ(requests[i].Header("Referer"), pageUrls[i]);
    EXPECT_EQ(requests[i].Header("Accept-Language"), "zh-cn");
  }
  EXPECT_FALSE(requests.front().HasHeader("Cookie"));
}

TEST_F(CollectTest, WindowStaysLiveWhileARequestIsUnderWay) {
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/escaped");
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/plain\r\n10.1000/escaped\r\n");

  bool checked = false;
  // Once the mirror holds the second request and the window shows its status.
  WhenReady([&] { return mirror.Holding() && window_.list().IsFetching(1); }, [&] {
    checked = true;
    // The row being fetched shows the status, which is no link of the row;
    // the rest of the window works.
    EXPECT_EQ(ShownLinkCells(), (TextList{"https://files.example/plain.pdf", Text(kFetchingStatus)}));
    EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", ""}));
    EXPECT_TRUE(window_.running());
    const QList<QAction*> items = window_.menu()->actions();
    ASSERT_EQ(items.size(), 7);
    EXPECT_FALSE(items[0]->isEnabled());  // no second run while one is under way
    EXPECT_FALSE(items[2]->isEnabled());
    EXPECT_FALSE(items[3]->isEnabled());  // nor a download
    EXPECT_FALSE(items[4]->isEnabled());
    EXPECT_FALSE(items[5]->isEnabled());  // nor 重采所选行
    EXPECT_EQ(items[6]->text(), QStringLiteral("停止采集"));
    // The progress bar counts the rows done.
    EXPECT_TRUE(window_.progressBar()->isVisible());
    EXPECT_EQ(window_.progressBar()->maximum(), 2);
    EXPECT_EQ(window_.progressBar()->value(), 1);
    window_.OnCollectLinks();              // refused, does not nest
    EXPECT_TRUE(window_.statusBar()->currentMessage().contains(QStringLiteral("2/2")));
    DropFiles(window_.listView()->viewport(), {folder_.Write("more.txt", "10.1000/later")});
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_.takingIn(); }, kDeadlineMs)) << "the intake did not end";
    EXPECT_EQ(GetRowCount(window_.list()), 3);
    // The export writes the rows as they stand; the status is no link.
    const auto [collected, uncollected] = Export();
    EXPECT_EQ(collected, "\r\nhttps://files.example/plain.pdf");
    EXPECT_EQ(uncollected, "\r\n10.1000/escaped\r\n10.1000/later");
    mirror.Release();
  });
  ChooseCollect();

  EXPECT_TRUE(checked);
  EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", "https://files.example/escaped.pdf", ""}));
  EXPECT_EQ(mirror.Requests().size(), 2u);  // the row dropped during the run was not visited
  EXPECT_EQ(window_.menu()->actions().size(), 6);
  EXPECT_TRUE(window_.menu()->actions()[0]->isEnabled());
  EXPECT_FALSE(window_.progressBar()->isVisible());
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(QStringLiteral("采集完成")));
}

TEST_F(CollectTest, AFailedRequestKeepsAnEarlierLinkAndNeverLeavesTheStatus) {
  {
    MirrorServer mirror(Pages());
    window_.SetMirrorOption(mirror.host());
    Drop("10.1000/plain\r\n10.1000/nomarkers\r\n");
    ChooseCollect();
    EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", ""}));
  }
  // Nothing listens on this port now.
  window_.SetMirrorOption("127.0.0.1:" + std::to_string(FreePort()));
  Drop("10.1000/new\r\n");
  ChooseCollect("全部重新采集");
  EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", "", ""}));
  EXPECT_EQ(Pauses().size(), 5u);
}

TEST_F(CollectTest, StopAbortsTheRequestInFlightAndEndsTheRun) {
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/escaped");
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/plain\r\n10.1000/escaped\r\n10.1000/quote\r\n");
  SetCellText(window_.list(), 1, 1, "kept from before");

  WhenReady([&] { return mirror.Holding(); }, [&] {
    window_.menu()->actions().at(6)->trigger();  // 停止采集
  });
  ChooseCollect();

  // The run ended while the mirror still held the request: it was aborted,
  // not waited for; the aborted row keeps what it had.
  EXPECT_TRUE(mirror.Holding());
  mirror.Release();
  EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", "kept from before", ""}));
  EXPECT_EQ(mirror.Requests().size(), 2u);
  EXPECT_EQ(Pauses().size(), 1u);
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(QStringLiteral("采集已停止：访问 2 行，找到 1 个链接")));
  EXPECT_EQ(window_.menu()->actions().size(), 6);  // the stop item is gone with the run
}

TEST_F(CollectTest, StopEndsThePauseAtOnce) {
  MirrorServer mirror(Pages());
  window_.SetMirrorOption(mirror.host());
  window_.SetRunSeams({});  // the real pause of 8 s
  Drop("10.1000/plain\r\n10.1000/escaped\r\n");
  WhenReady([&] { return GetCellText(window_.list(), 0, 1) == "https://files.example/plain.pdf"; }, [&] {
    window_.OnStopCollecting();
  });
  const auto started = std::chrono::steady_clock::now();
  ChooseCollect();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kServerGap);
  EXPECT_EQ(mirror.Requests().size(), 1u);
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(QStringLiteral("采集已停止")));
}

TEST_F(CollectTest, AModalDialogDuringARunDoesNotStallIt) {
  MirrorServer mirror(Pages());
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/plain\r\n10.1000/escaped\r\n10.1000/quote\r\n");
  mirror.Hold("/10.1000/plain");
  bool endedUnderTheDialog = false;
  // A modal box opens while the first request is held; the run goes on
  // behind it to its end.
  WhenReady([&] { return mirror.Holding(); }, [&] {
    QMessageBox box(QMessageBox::Information, QStringLiteral("x"), QStringLiteral("modal"), QMessageBox::Ok, &window_);
    QTimer::singleShot(0, [&] { mirror.Release(); });
    QTimer watch;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      endedUnderTheDialog = !window_.running();
      if (endedUnderTheDialog || std::chrono::steady_clock::now() > deadline) box.done(0);
    });
    watch.start(5);
    box.exec();
  });
  ChooseCollect();
  EXPECT_TRUE(endedUnderTheDialog);
  EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", "https://files.example/escaped.pdf",
                                   "http://files.example/quote.pdf"}));
}

TEST_F(CollectTest, ClosingTheWindowAbortsTheRequestInFlight) {
  MirrorServer mirror(Pages());
  mirror.Hold("/10.1000/escaped");
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/plain\r\n10.1000/escaped\r\n10.1000/quote\r\n");

  WhenReady([&] { return mirror.Holding(); }, [&] { window_.close(); });
  ChooseCollect();

  // The run ended while the mirror still held the request: it was aborted,
  // not waited for.
  EXPECT_TRUE(mirror.Holding());
  EXPECT_EQ(LinkCells(), (TextList{"https://files.example/plain.pdf", "", ""}));
  EXPECT_EQ(mirror.Requests().size(), 2u);
  mirror.Release();
}

TEST_F(CollectTest, WithoutAMirrorTheWindowAsksAndCancellingStartsNoRun) {
  Drop("10.1000/plain\r\n");
  WhenModal<QInputDialog> cancel([](QInputDialog* dialog) { dialog->reject(); });
  ChooseCollect();
  EXPECT_TRUE(QTest::qWaitFor([&] { return cancel.acted(); }, kDeadlineMs));
  EXPECT_EQ(LinkCells(), TextList{""});
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(CollectTest, TheMirrorDialogRefusesAnythingButAHostAndSavesAGoodOne) {
  MirrorServer mirror(Pages());
  std::vector<QString> warnings;
  // First answer: a URL with a path, refused with a warning; second: the
  // host after its scheme, as an address bar shows it.
  std::optional<WhenModal<QMessageBox>> warning;
  std::optional<WhenModal<QInputDialog>> second;
  WhenModal<QInputDialog> first([&](QInputDialog* dialog) {
    dialog->setTextValue(QString::fromStdString("http://" + mirror.host() + "/10.1000/x"));
    warning.emplace([&](QMessageBox* box) {
      warnings.push_back(box->text());
      box->accept();
      second.emplace([&](QInputDialog* again) {
        again->setTextValue(QString::fromStdString("HTTP://" + mirror.host() + "/"));
        again->accept();
      });
    });
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, public through QDialog
  });
  bool set = false;
  window_.OnSetMirror([&] { set = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return set; }, kDeadlineMs)) << "the mirror was not set";
  EXPECT_TRUE(second && second->acted());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("主机名")));
  EXPECT_EQ(window_.MirrorHost(), "http://" + mirror.host());
  EXPECT_EQ(LoadSavedMirror(), "http://" + mirror.host());
}

}  // namespace

TEST_F(CollectTest, EachRowShowsItsOutcomeAndTheStatusBarCountsThem) {
  MirrorServer mirror(Pages());
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  window_.SetMirrorOption(closed + "," + mirror.host());
  Drop("10.1000/plain\r\n10.1000/nomarkers\r\n10.1000/missing\r\n");
  ChooseCollect();

  QAbstractItemModel* model = window_.listView()->model();
  const auto note = [&](int row) { return model->data(model->index(row, 2)).toString(); };
  const QString host = QString::fromStdString(mirror.host());
  EXPECT_EQ(note(0), QStringLiteral("找到链接（%1）").arg(host));
  EXPECT_EQ(note(1), QStringLiteral("页面无下载按钮（%1）").arg(host));
  EXPECT_EQ(note(2), QStringLiteral("HTTP 错误 404 Not Found（%1）").arg(host));
  EXPECT_TRUE(model->data(model->index(0, 0), Qt::ToolTipRole).toString().endsWith(note(0)));
  // One icon per group: found, no button and error differ.
  const auto icon = [&](int row) { return model->data(model->index(row, 0), Qt::DecorationRole).value<QIcon>(); };
  ASSERT_FALSE(icon(0).isNull());
  EXPECT_NE(icon(0).cacheKey(), icon(1).cacheKey());
  EXPECT_NE(icon(1).cacheKey(), icon(2).cacheKey());
  EXPECT_EQ(window_.listView()->horizontalHeader()->sectionSize(0), 150);
  EXPECT_EQ(window_.listView()->horizontalHeader()->sectionSize(1), 200);
  EXPECT_TRUE(window_.statusBar()->currentMessage().contains(QStringLiteral("找到 1，无按钮 1，人机验证 0，限流 0，网络错误 0，其他错误 1")))
      << window_.statusBar()->currentMessage().toStdString();
}

TEST_F(CollectTest, FiveUnreachableRowsAskWhetherToGoOn) {
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  window_.SetMirrorOption(closed);
  for (const bool goOn : {true, false}) {
    SCOPED_TRACE(goOn ? "继续采集" : "停止采集");
    const int before = GetRowCount(window_.list());
    Drop("10.1000/x1\r\n10.1000/x2\r\n10.1000/x3\r\n10.1000/x4\r\n10.1000/x5\r\n10.1000/x6\r\n");
    QString question;
    WhenReady([&] { return window_.holdQuestion() != nullptr; }, [&] {
      question = window_.holdQuestion()->text();
      const QString wanted = goOn ? QStringLiteral("继续采集") : QStringLiteral("停止采集");
      for (QAbstractButton* button : window_.holdQuestion()->buttons()) {
        if (button->text() == wanted) button->click();
      }
    });
    const std::size_t pausesBefore = Pauses().size();
    ChooseCollect(before > 0 ? "全部重新采集" : nullptr);
    EXPECT_TRUE(question.startsWith(QStringLiteral("镜像连续 5 行无法访问（最近一次：网络错误："))) << question.toStdString();
    // Going on, the rows after the fifth are visited (the earlier rows of
    // the list come first); stopping ends the run at the fifth.
    const int visited = static_cast<int>(Pauses().size() - pausesBefore) + (goOn ? 0 : 1);
    EXPECT_EQ(visited, goOn ? before + 6 : 5) << visited;
    EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(goOn ? QStringLiteral("采集完成")
                                                                      : QStringLiteral("采集已停止")));
    QObject::disconnect(&poll_, nullptr, nullptr, nullptr);
  }
}

namespace {

std::string PdfBytes(std::size_t n) { return "%PDF-1.7\n" + PatternBytes(n) + "\n%%EOF\n"; }

class DownloadTest : public CollectTest {
 protected:
  // Collects the links of rows plain and page from a mirror that serves the
  // files too.
  void CollectFrom(MirrorServer& mirror) {
    window_.SetMirrorOption(mirror.host());
    Drop("10.1000/plain\r\n10.1000/page\r\n");
    ChooseCollect();
    ASSERT_EQ(LinkCells(), (TextList{"http://" + mirror.host() + "/files/plain.pdf", "http://" + mirror.host() + "/files/page"}));
  }
  // Chooses "下载 PDF…" and answers the folder question with folder ("":
  // cancelled); returns where the question started, once the download is over.
  std::string ChooseDownload(const std::string& folder) {
    std::optional<std::string> start;
    window_.SetDialogs({.downloadFolder = [&](const QString& shown, const HarvestWindow::FolderAnswer& done) {
      start = shown.toStdString();
      done(QString::fromStdString(folder));
    }});
    QAction* download = window_.menu()->actions().at(3);
    EXPECT_EQ(download->text(), QStringLiteral("下载 PDF…"));
    download->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return start && !window_.downloading(); }, kDeadlineMs)) << "the download did not end";
    return start.value_or("");
  }
  static std::map<std::string, MirrorPage> FilePages(const std::string& pdf) {
    return {{"/10.1000/plain", {.body = DownloadButtonPage("/files/plain.pdf")}},
            {"/10.1000/page", {.body = DownloadButtonPage("/files/page")}},
            {"/files/plain.pdf", {.body = pdf}},
            {"/files/page", {.body = "<html>sign in</html>"}}};
  }
};

TEST_F(DownloadTest, AsksTheFolderShowingTheLastOneAndSavesEachPdf) {
  const std::string pdf = PdfBytes(200000);
  MirrorServer mirror(FilePages(pdf));
  CollectFrom(mirror);
  TempFolder target;
  ASSERT_TRUE(SaveDownloadFolder(folder_.path().string()));

  EXPECT_EQ(ChooseDownload(target.path().string()), folder_.path().string());
  EXPECT_EQ(ReadFileBytes(target.Path("pdf/10.1000_plain.pdf")), pdf);
  EXPECT_FALSE(std::filesystem::exists(target.Path("pdf/10.1000_page.pdf")));
  EXPECT_EQ(LoadDownloadFolder().value_or(""), target.path().string());
  EXPECT_EQ(window_.list().list().rows[0].file().reason, "已保存");
  EXPECT_EQ(window_.list().list().rows[1].file().reason, "不是 PDF（HTML 页面）");
  EXPECT_EQ(window_.statusBar()->currentMessage(), QStringLiteral("下载完成：保存 1 个 PDF，跳过 0 个，失败 1 个"));
  EXPECT_FALSE(window_.progressBar()->isVisible());
  EXPECT_EQ(window_.menu()->actions().size(), 6);
  EXPECT_EQ(Pauses(), std::vector<int>(4, 8000));  // two rows, then two files: each a gap after the last

  // The next time the dialog starts there; cancelling it downloads nothing.
  const std::size_t requests = mirror.Requests().size();
  EXPECT_EQ(ChooseDownload(""), target.path().string());
  EXPECT_EQ(mirror.Requests().size(), requests);
}

// 采链接并下载 PDF: one pass, each row's file right after its page, the
// folder asked as 下载 PDF… asks it.
TEST_F(DownloadTest, CollectAndDownloadTakesEachFileRightAfterItsPage) {
  const std::string pdf = PdfBytes(1000);
  MirrorServer mirror(FilePages(pdf));
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/plain\r\n10.1000/page\r\n");
  TempFolder target;
  bool asked = false;
  window_.SetDialogs({.downloadFolder = [&](const QString&, const HarvestWindow::FolderAnswer& done) {
    asked = true;
    done(QString::fromStdString(target.path().string()));
  }});
  QAction* item = window_.menu()->actions().at(4);
  ASSERT_EQ(item->text(), QStringLiteral("采链接并下载 PDF"));
  item->trigger();
  QCoreApplication::processEvents();
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked && !window_.running(); }, kDeadlineMs)) << "the job did not end";
  std::vector<std::string> lines;
  for (const MirrorRequest& request : mirror.Requests()) lines.push_back(request.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /10.1000/plain HTTP/1.1", "GET /files/plain.pdf HTTP/1.1",
                                             "GET /10.1000/page HTTP/1.1", "GET /files/page HTTP/1.1"}));
  // One server: a gap before each request but the first, and one at the end.
  EXPECT_EQ(Pauses(), std::vector<int>(4, 8000));
  EXPECT_EQ(ReadFileBytes(target.Path("pdf/10.1000_plain.pdf")), pdf);
  EXPECT_EQ(LinkCells(), (TextList{"http://" + mirror.host() + "/files/plain.pdf", "http://" + mirror.host() + "/files/page"}));
  EXPECT_EQ(window_.list().list().rows[0].file().reason, "已保存");
  EXPECT_EQ(window_.list().list().rows[1].file().reason, "不是 PDF（HTML 页面）");
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(QStringLiteral("采集完成：访问 2 行，找到 2 个链接")))
      << window_.statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(window_.statusBar()->currentMessage().endsWith(QStringLiteral("保存 1 个 PDF，跳过 0 个，失败 1 个")))
      << window_.statusBar()->currentMessage().toStdString();
}

// After a job that saved PDFs, the BibTeX file imported gets its copy with
// their links beside the job's pdf/ folder, and the status bar says so after the job's
// counts; the entry without a PDF and the file's CR LF stay.
TEST_F(DownloadTest, TheImportedBibtexFileGetsACopyLinkingItsPdfs) {
  const std::string pdf = PdfBytes(1000);
  MirrorServer mirror(FilePages(pdf));
  window_.SetMirrorOption(mirror.host());
  TempFolder references;
  const std::string entries = "@article{p,\r\n  doi = {10.1000/plain}\r\n}\r\n@article{q,\r\n  doi = {10.1000/page}\r\n}\r\n";
  const std::string bib = references.Write("refs.bib", entries);
  WhenModal<QFileDialog> choose([&](QFileDialog* dialog) {
    dialog->selectFile(QString::fromStdString(bib));
    static_cast<QDialog*>(dialog)->accept();
  });
  window_.OnImportReferences();
  ASSERT_TRUE(QTest::qWaitFor([&] { return choose.acted() && !window_.takingIn(); }, kDeadlineMs));
  TempFolder target;
  window_.SetDialogs({.downloadFolder = [&](const QString&, const HarvestWindow::FolderAnswer& done) {
    done(QString::fromStdString(target.path().string()));
  }});
  window_.menu()->actions().at(4)->trigger();
  QCoreApplication::processEvents();
  const QString written = QStringLiteral("；已写出 refs.pdf.bib（1 条附上 PDF）");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_.statusBar()->currentMessage().endsWith(written); }, kDeadlineMs))
      << window_.statusBar()->currentMessage().toStdString();
  EXPECT_EQ(ReadFileBytes(target.Path("refs.pdf.bib")),
            "@article{p,\r\n  doi = {10.1000/plain},\r\n  file = {:" + target.Path("pdf/10.1000_plain.pdf") +
                ":PDF}\r\n}\r\n@article{q,\r\n  doi = {10.1000/page}\r\n}\r\n");
  EXPECT_EQ(window_.list().list().rows[0].source(), "refs.bib：p");
}

TEST_F(DownloadTest, StopDownloadEndsTheTransferAndLeavesNoFile) {
  MirrorServer mirror(FilePages(PdfBytes(2 << 20)));
  CollectFrom(mirror);
  mirror.HoldMidBody("/files/plain.pdf", 100000);
  TempFolder target;
  bool checked = false;
  WhenReady([&] { return mirror.Holding() && window_.downloading(); }, [&] {
    checked = true;
    EXPECT_TRUE(window_.progressBar()->isVisible());
    EXPECT_FALSE(window_.menu()->actions().at(0)->isEnabled());  // no run while a download is under way
    QAction* stop = window_.menu()->actions().at(6);
    EXPECT_EQ(stop->text(), QStringLiteral("停止下载"));
    stop->trigger();
  });
  ChooseDownload(target.path().string());
  EXPECT_TRUE(checked);
  mirror.Release();
  EXPECT_EQ(window_.list().list().rows[0].file().reason, "已停止");
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(QStringLiteral("下载已停止：保存 0 个 PDF")));
  EXPECT_TRUE(std::filesystem::is_empty(target.Path("pdf")));
}

}  // namespace
