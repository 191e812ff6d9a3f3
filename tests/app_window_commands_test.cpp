// The window's commands in sight, the job at a glance and every row
// explainable: the real window (offscreen) against a mirror of our own on
// 127.0.0.1, its menus, tool bar and keys, the status part, the details of a
// row, the 继续 question, the layout kept across starts, the reference import
// and the proxy and 关于 dialogs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/command_line.h"
#include "app/window/harvest_window.h"
#include "app/window/proxy_dialog.h"
#include "app/window/row_details.h"
#include "app/batch/settings.h"
#include "app/window/status_panel.h"
#include "collect_recorder.h"
#include "deadline.h"
#include "drag_and_drop.h"
#include "engine/collect.h"
#include "engine/export.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "modal_dialog.h"
#include "runtime/files.h"
#include "temp_folder.h"
#include "window_waits.h"

namespace {

// Takes the URLs the desktop would open (QDesktopServices::setUrlHandler).
class OpenedUrls final : public QObject {
  Q_OBJECT

 public:
  // Each scheme is routed to this object's Open slot, so QDesktopServices::openUrl records the URL
  // instead of launching a browser or viewer; the handler is named by method, so Open must be a
  // slot.
  explicit OpenedUrls(std::initializer_list<const char*> schemes) : schemes_(schemes) {
    for (const char* scheme : schemes_) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
  }
  // Unregisters every scheme so that later opens do not reach a destroyed object.
  ~OpenedUrls() override {
    for (const char* scheme : schemes_) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  // Kept in the order they were opened.
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }

 private:
  // These point to string literals, which live for the whole program.
  std::vector<const char*> schemes_;
};

// A %PDF- header, 5000 pattern bytes and an %%EOF trailer.
std::string PdfBytes() { return "%PDF-1.7\n" + PatternBytes(5000) + "\n%%EOF\n"; }

class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the clock is replaced: requests really go to each test's MirrorServer, while pauses are
    // recorded by pauses_ instead of being waited out.
    window_.SetRunSeams({.clock = pauses_.Clock()});
    QApplication::setQuitOnLastWindowClosed(false);
    // A mirror from the environment cannot carry into a test; each test sets its own with
    // SetMirrorOption.
    unsetenv("DOI_HARVEST_MIRROR");
    LoadStartWindow(&window_, [this] { window_.OnWindowCreated(); });
    // Shortcuts reach an active window only.
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.listView()->setFocus();
  }
  // The proxy of the environment again, as before any test.
  void TearDown() override { ASSERT_TRUE(SaveProxy({}, false)); }

  void Drop(std::string_view lines) {
    // Writing dois.txt again replaces the previous file; the window appends its rows to the list.
    ASSERT_TRUE(DropFiles(&window_, {folder_.Write("dois.txt", lines)}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.takingIn(); }, kDeadlineMs)) << "the intake did not end";
  }
  void WaitForJobEnd() {
    // A job that downloads is over only when both collecting and downloading have stopped.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.running() && !window_.downloading(); }, kDeadlineMs))
        << "the job did not end";
  }
  std::vector<std::string> RequestLines(const MirrorServer& mirror) {
    std::vector<std::string> lines;
    for (const MirrorRequest& request : mirror.Requests()) lines.push_back(request.line);
    return lines;
  }
  // A key on the list, the window made active first: shortcuts reach an
  // active window only, and a dialog closed may have left none active.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    QTest::keyClick(window_.listView(), key, modifiers);
  }
  // The details dialogs open now.
  std::vector<RowDetails*> OpenDetails() {
    std::vector<RowDetails*> open;
    // Closed dialogs can stay on as the window's children, so only visible RowDetails are counted.
    for (QDialog* dialog : window_.findChildren<QDialog*>()) {
      if (auto* details = dynamic_cast<RowDetails*>(dialog); details != nullptr && details->isVisible()) {
        open.push_back(details);
      }
    }
    return open;
  }
  QString Cell(int row, int column, int role = Qt::DisplayRole) {
    // Reads through the view's model, so with a filter on, row is a position among the rows shown,
    // not in the whole list.
    QAbstractItemModel* model = window_.listView()->model();
    return model->data(model->index(row, column), role).toString();
  }

  TempFolder folder_;
  PauseRecorder pauses_;
  // Declared after folder_ and pauses_, so it is built after them and destroyed before them; its
  // clock seam refers to pauses_.
  HarvestWindow window_;
};

TEST_F(WindowCommandsTest, TheMainCommandsAreInTheMenuBarAndTheToolBarWithTheirKeys) {
  QStringList titles;
  for (QAction* menu : window_.menuBar()->actions()) titles << menu->text();
  // The & marks each menu's access letter.
  EXPECT_EQ(titles, (QStringList{"文件(&F)", "采集(&C)", "设置(&S)", "帮助(&H)"}));

  struct Item {
    const char* text;
    QKeySequence key;
  };
  // The job menu's items in order, separators left out; {} means no shortcut.
  const Item items[] = {{"采链接", QKeySequence(Qt::Key_F5)},
                        {"采链接并下载 PDF", QKeySequence(Qt::CTRL | Qt::Key_F5)},
                        {"继续未完成的", {}},
                        {"采未采集到的", {}},
                        {"停止", QKeySequence(Qt::Key_Escape)},
                        {"导出下载链接", QKeySequence(Qt::CTRL | Qt::Key_E)},
                        {"下载 PDF…", {}}};
  QList<QAction*> shown;
  for (QAction* action : window_.jobMenu()->actions()) {
    if (!action->isSeparator()) shown << action;
  }
  // Checked first, so the loop below never indexes past the end.
  ASSERT_EQ(shown.size(), static_cast<qsizetype>(std::size(items)));
  for (std::size_t i = 0; i < std::size(items); ++i) {
    EXPECT_EQ(shown[static_cast<qsizetype>(i)]->text(), QString::fromUtf8(items[i].text));
    EXPECT_EQ(shown[static_cast<qsizetype>(i)]->shortcut(), items[i].key) << items[i].text;
  }
  // The pop-up's items are the same actions.
  EXPECT_EQ(window_.menu()->actions()[0], shown[0]);
  EXPECT_EQ(window_.menu()->actions()[1], shown[5]);
  // With no job running there is nothing to stop.
  EXPECT_FALSE(window_.stopAction()->isEnabled());

  // Every tool button is named, for screen readers too.
  int buttons = 0;
  for (QAction* action : window_.toolBar()->actions()) {
    auto* button = qobject_cast<QToolButton*>(window_.toolBar()->widgetForAction(action));
    // Separators and widgets that are not tool buttons, such as the filter box, are skipped.
    if (action->isSeparator() || button == nullptr) continue;
    EXPECT_EQ(button->accessibleName(), action->text());
    EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    ++buttons;
  }
  EXPECT_EQ(buttons, 6);
  EXPECT_FALSE(window_.filterBox()->accessibleName().isEmpty());

  QStringList fileItems;
  for (QAction* action : window_.fileMenu()->actions()) fileItems << action->text();
  EXPECT_TRUE(fileItems.contains(QStringLiteral("导入参考文献…")));
  EXPECT_TRUE(fileItems.contains(QStringLiteral("从剪贴板提取 DOI")));

  // F10 opens the menu bar at its first menu.
  QTest::keyClick(&window_, Qt::Key_F10);
  EXPECT_EQ(window_.menuBar()->activeAction(), window_.menuBar()->actions().first());
  // Hides the menu and clears the active item, so the menu bar is left at rest.
  if (QMenu* open = window_.fileMenu(); open->isVisible()) open->hide();
  window_.menuBar()->setActiveAction(nullptr);
}

TEST_F(WindowCommandsTest, F5StartsAJobThePanelFollowsItAndEscStopsIt) {
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}}});
  window_.SetMirrorOption(mirror.host());
  std::string lines;
  // 1 + 29 DOIs plus the comment line make 31 rows; the estimate of 240 s for 30 rows and the
  // later 232 s for 29 rows differ by 8 s for each row, and the comment line is not counted as a
  // row to ask.
  for (int i = 0; i < 29; ++i) lines += "10.1000/r" + std::to_string(i) + "\n";
  Drop("10.1000/a\n" + lines + "# the end of my list\n");
  // Before a job: its estimate by the pacing rule, for the rows it would ask.
  EXPECT_EQ(window_.statusPanel()->text(), QStringLiteral("31 行，预计 4 分 0 秒"));

  // The request for r0 is held open, so the job waits at its second row.
  mirror.Hold("/10.1000/r0");
  window_.activateWindow();
  window_.listView()->setFocus();
  QTest::keyClick(window_.listView(), Qt::Key_F5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mirror.Holding(); }, kDeadlineMs)) << "the job did not reach its second row";
  EXPECT_TRUE(window_.running());
  EXPECT_TRUE(window_.stopAction()->isEnabled());
  // The permanent part holds the job's figures while the passing messages change.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_.statusPanel()->text().startsWith(QStringLiteral("1/31 行 · 找到 1")); },
                              kDeadlineMs))
      << window_.statusPanel()->text().toStdString();
  EXPECT_TRUE(window_.statusPanel()->text().contains(QStringLiteral("剩余 ")));
  // A passing message must not hide or change the permanent panel.
  window_.statusBar()->showMessage(QStringLiteral("别的消息"));
  EXPECT_TRUE(window_.statusPanel()->isVisible());
  EXPECT_TRUE(window_.statusPanel()->text().startsWith(QStringLiteral("1/31 行")));

  // The request is still held when Esc is pressed; it is released only after the job ends, so the
  // row keeps 已停止 rather than a mirror answer.
  QTest::keyClick(window_.listView(), Qt::Key_Escape);
  WaitForJobEnd();
  mirror.Release();
  EXPECT_EQ(window_.list().list().rows[1].outcome().reason, "已停止");
  // The job stopped before asking for r1.
  EXPECT_EQ(RequestLines(mirror), (std::vector<std::string>{"GET /10.1000/a HTTP/1.1", "GET /10.1000/r0 HTTP/1.1"}));
  EXPECT_FALSE(window_.stopAction()->isEnabled());
  // The row found is not asked again; the stopped one is.
  EXPECT_EQ(window_.statusPanel()->text(), QStringLiteral("31 行，预计 3 分 52 秒"));
}

// Before a job: the list's size and the time its rows to ask would take;
// a list with every row answered says so instead of "预计 0 秒".
TEST(StatusPanelText, TheEstimateBeforeAJob) {
  struct Case {
    std::int64_t rows, toAsk;
    const char* said;
  };
  StatusPanel panel;
  for (const Case& c : {Case{31, 29, "31 行，预计 3 分 52 秒"}, Case{1000000, 0, "1000000 行，没有未完成的行"},
                        Case{0, 0, ""}}) {
    panel.ShowEstimate(c.rows, c.toAsk);
    EXPECT_EQ(panel.text(), QString::fromUtf8(c.said)) << c.rows << " " << c.toAsk;
  }
}

TEST(StatusPanelText, DurationsAndCountsInWords) {
  using std::chrono::seconds;
  EXPECT_EQ(DurationInWords(seconds(0)), "0 秒");
  EXPECT_EQ(DurationInWords(seconds(45)), "45 秒");
  EXPECT_EQ(DurationInWords(seconds(232)), "3 分 52 秒");
  // 3725 s is 1 h 2 min 5 s; once hours are shown, the seconds are dropped.
  EXPECT_EQ(DurationInWords(seconds(3725)), "1 小时 2 分");
  // A negative duration reads as zero.
  EXPECT_EQ(DurationInWords(seconds(-5)), "0 秒");

  OutcomeCounts counts;
  for (OutcomeKind kind : {OutcomeKind::kFound, OutcomeKind::kHumanCheck, OutcomeKind::kLimited, OutcomeKind::kLimited,
                           OutcomeKind::kNetworkError, OutcomeKind::kProxyError, OutcomeKind::kHttpError,
                           OutcomeKind::kNotDoi}) {
    counts.Add(kind);
  }
  // Both kNetworkError and kProxyError count as network errors (2), kHttpError goes to other
  // errors, and nothing was added as no button, so it reads 0.
  EXPECT_EQ(CountsApart(counts), "找到 1，无按钮 0，人机验证 1，限流 2，网络错误 2，其他错误 1，不是 DOI 1");
}

// A row that got a 404, one that met a human check and one whose PDF was
// saved, each explained by its details; the view follows the job.
TEST_F(WindowCommandsTest, EachRowsDetailsShowWhatWasAskedAndWhatCameOfIt) {
  MirrorServer mirror({{"/10.1000/gone", {.status = 404, .body = "not here"}},
                       {"/10.1000/check", {.body = "<html><form id=\"challenge-form\"></form></html>"}},
                       {"/10.1000/ok", {.body = DownloadButtonPage("/files/ok.pdf")}},
                       {"/files/ok.pdf", {.body = PdfBytes()}}});
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/gone\n10.1000/check\n10.1000/ok\n");
  TempFolder pdfs;
  // The folder question is answered at once with pdfs; the saved file ends up in its pdf
  // subfolder, as the opened URL below shows.
  window_.SetDialogs({.downloadFolder = [&](const QString&, const HarvestWindow::FolderAnswer& done) {
    done(QString::fromStdString(pdfs.path().string()));
  }});
  window_.jobMenu()->actions()[1]->trigger();  // 采链接并下载 PDF
  QCoreApplication::processEvents();
  WaitForJobEnd();
  const std::string base = "http://" + mirror.host();

  // The 文件 column: the saved file, and nothing for rows without a link.
  EXPECT_EQ(Cell(2, 3), QStringLiteral("已保存"));
  // The file name replaces the DOI's slash with an underscore: 10.1000/ok becomes 10.1000_ok.pdf.
  EXPECT_EQ(Cell(2, 3, Qt::ToolTipRole), QStringLiteral("已保存\n10.1000_ok.pdf"));
  EXPECT_EQ(Cell(0, 3), QString());

  // Double-click opens the details; a second one on the row brings the same dialog back.
  QTableView* view = window_.listView();
  // The centre of row 0's link cell.
  const QPoint at = view->visualRect(view->model()->index(0, 1)).center();
  // As a real double-click comes: press, release, double-click, release.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
  ASSERT_EQ(OpenDetails().size(), 1u);
  // Asking for row 0's details again returns the dialog that is already open instead of opening
  // another.
  RowDetails* gone = window_.OpenRowDetails(0);
  EXPECT_EQ(OpenDetails(), std::vector<RowDetails*>{gone});
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->isVisible());
  // Not modal, so several rows' details can be open while the window is still used.
  EXPECT_FALSE(gone->isModal());
  EXPECT_EQ(gone->Field("doi"), QStringLiteral("10.1000/gone"));
  EXPECT_EQ(gone->Field("pageUrl").toStdString(), base + "/10.1000/gone");
  EXPECT_EQ(gone->Field("status"), QStringLiteral("404"));
  EXPECT_EQ(gone->Field("outcome"), QStringLiteral("HTTP 错误 404 Not Found"));
  EXPECT_EQ(gone->Field("mirror").toStdString(), mirror.host());
  EXPECT_EQ(gone->Field("fileOutcome"), QStringLiteral("（未下载）"));
  // Nothing was saved for this row, so there is no PDF to open.
  EXPECT_FALSE(gone->openPdfButton()->isEnabled());

  // The human check: the page opens in the browser, where the user passes it.
  RowDetails* check = window_.OpenRowDetails(1);
  EXPECT_EQ(check->Field("outcome"), QStringLiteral("疑似人机验证"));
  EXPECT_EQ(check->Field("status"), QStringLiteral("200"));
  {
    // Both schemes are caught only inside this scope, so neither the page nor the PDF really
    // opens.
    OpenedUrls opened({"http", "file"});
    ASSERT_TRUE(check->openPageButton()->isEnabled());
    check->openPageButton()->click();
    RowDetails* ok = window_.OpenRowDetails(2);
    // The page's relative /files/ok.pdf is resolved against the mirror's base address.
    EXPECT_EQ(ok->Field("link").toStdString(), base + "/files/ok.pdf");
    EXPECT_EQ(ok->Field("finalUrl").toStdString(), base + "/10.1000/ok");
    EXPECT_EQ(ok->Field("fileUrl").toStdString(), base + "/files/ok.pdf");
    EXPECT_EQ(ok->Field("file"), QStringLiteral("10.1000_ok.pdf"));
    EXPECT_EQ(ok->Field("fileOutcome"), QStringLiteral("已保存"));
    ASSERT_TRUE(ok->openPdfButton()->isEnabled());
    ok->openPdfButton()->click();
    ok->copyButton()->click();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("下载结果：已保存")));
    // First the challenge page's URL, then the saved PDF as a local file URL.
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0].toString().toStdString(), base + "/10.1000/check");
    EXPECT_EQ(opened.urls[1], QUrl::fromLocalFile(QString::fromStdString(pdfs.Path("pdf/10.1000_ok.pdf"))));
  }

  // The dialog follows its row: a later result shows at once.
  HarvestRow failed(GetCellText(window_.list(), 0, 0));
  failed.SetOutcome({.kind = OutcomeKind::kNetworkError, .reason = "网络错误：超时"});
  window_.list().ReplaceRow(0, std::move(failed));
  EXPECT_EQ(gone->Field("outcome"), QStringLiteral("网络错误：超时"));
  // A network error came with no response, so there is no status to show.
  EXPECT_EQ(gone->Field("status"), QStringLiteral("（没有应答）"));
  for (RowDetails* details : OpenDetails()) details->close();
}

// The filter shows the rows of one kind, in their order, numbered by their
// place in the whole list; what is done to the rows shown is done to them.
TEST_F(WindowCommandsTest, TheFilterShowsTheRowsOfOneKind) {
  MirrorServer mirror({{"/10.1000/ok", {.body = DownloadButtonPage("/files/ok.pdf")}},
                       {"/10.1000/html", {.body = DownloadButtonPage("/files/html")}},
                       {"/10.1000/none", {.body = "<html>no button</html>"}},
                       {"/10.1000/gone", {.status = 404}},
                       {"/files/ok.pdf", {.body = PdfBytes()}},
                       {"/files/html", {.body = "<html>sign in</html>"}}});
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/ok\n10.1000/html\n10.1000/none\n10.1000/gone\n");
  TempFolder pdfs;
  window_.SetDialogs({.downloadFolder = [&](const QString&, const HarvestWindow::FolderAnswer& done) {
    done(QString::fromStdString(pdfs.path().string()));
  }});
  // ok gets a PDF saved; html's link returns an HTML page, so its download fails; none has no
  // button; gone gets a 404.
  window_.OnCollectAndDownload();
  WaitForJobEnd();
  // Added after the job, so this row is never collected.
  Drop("10.1000/later\n");
  QTableView* view = window_.listView();
  // Each filter below must keep this width.
  view->horizontalHeader()->resizeSection(0, 170);

  const auto shownRows = [&] {
    std::vector<std::pair<int, std::string>> rows;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      // The vertical header gives each row's 1-based place in the whole list, not in the filtered
      // view.
      rows.emplace_back(view->model()->headerData(row, Qt::Vertical).toInt(),
                        view->model()->data(view->model()->index(row, 0)).toString().toStdString());
    }
    return rows;
  };
  using Shown = std::vector<std::pair<int, std::string>>;
  const struct {
    const char* name;
    Shown rows;
  } cases[] = {
      {"找到链接", {{1, "10.1000/ok"}, {2, "10.1000/html"}}},
      {"没找到", {{3, "10.1000/none"}}},
      {"出错", {{4, "10.1000/gone"}}},
      {"未采集", {{5, "10.1000/later"}}},
      {"已保存 PDF", {{1, "10.1000/ok"}}},
      {"下载失败", {{2, "10.1000/html"}}},
      {"全部", {{1, "10.1000/ok"}, {2, "10.1000/html"}, {3, "10.1000/none"}, {4, "10.1000/gone"}, {5, "10.1000/later"}}},
  };
  for (const auto& c : cases) {
    window_.filterBox()->setCurrentText(QString::fromUtf8(c.name));
    EXPECT_EQ(shownRows(), c.rows) << c.name;
    // Row numbers are shown only while a filter hides some rows.
    EXPECT_EQ(view->verticalHeader()->isVisible(), std::string_view(c.name) != "全部") << c.name;
    EXPECT_EQ(view->horizontalHeader()->sectionSize(0), 170) << c.name;
  }

  // Filtered: the row selected and deleted is the list's fourth, and its details are its own.
  window_.filterBox()->setCurrentText(QStringLiteral("出错"));
  // The only row shown under 出错 is the list's fourth, gone.
  view->setCurrentIndex(view->model()->index(0, 0));
  view->selectRow(0);
  Key(Qt::Key_Return);
  ASSERT_EQ(OpenDetails().size(), 1u);
  EXPECT_EQ(OpenDetails()[0]->Field("doi"), QStringLiteral("10.1000/gone"));
  OpenDetails()[0]->close();
  // The view's selection is mapped back to the list, so gone is removed and later moves up to 4.
  window_.OnDeleteSelectedRows();
  window_.filterBox()->setCurrentText(QStringLiteral("全部"));
  EXPECT_EQ(shownRows(), (Shown{{1, "10.1000/ok"}, {2, "10.1000/html"}, {3, "10.1000/none"}, {4, "10.1000/later"}}));
}

TEST_F(WindowCommandsTest, TheViewFollowsTheRowBeingWorkedOn) {
  MirrorServer mirror({});
  window_.SetMirrorOption(mirror.host());
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "10.1000/r" + std::to_string(i) + "\n";
  Drop(lines);
  QTableView* view = window_.listView();
  ASSERT_EQ(view->verticalScrollBar()->value(), 0);
  // Row 250 is far below the first screen of rows.
  mirror.Hold("/10.1000/r250");
  window_.OnCollectLinks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return mirror.Holding(); }, kDeadlineMs));
  // Waits until the list marks row 250 as being fetched, not only until the request arrives.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_.list().IsFetching(250); }, kDeadlineMs));
  // The row's rectangle overlaps the viewport, so the view has scrolled to it.
  EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->model()->index(250, 0))));
  // Stopped before the release, so the held row does not get a result.
  window_.stopAction()->trigger();
  mirror.Release();
  WaitForJobEnd();
}

// 采链接 on a list with results asks once: continue, all again, or cancel.
TEST_F(WindowCommandsTest, CollectingAListWithResultsAsksWhetherToContinue) {
  MirrorServer mirror({{"/10.1000/ok", {.body = DownloadButtonPage("https://files.example/ok.pdf")}},
                       {"/10.1000/gone", {.status = 404}},
                       {"/10.1000/new", {.body = DownloadButtonPage("https://files.example/new.pdf")}}});
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/ok\n10.1000/gone\n");
  window_.OnCollectLinks();  // no results yet: no question
  WaitForJobEnd();
  // One request for each row.
  ASSERT_EQ(mirror.Requests().size(), 2u);
  Drop("10.1000/new\n");

  const auto collectAnswering = [&](const QString& answer) {
    QStringList offered;
    // Records every button's text and clicks the one named by answer.
    WhenModal<QMessageBox> reply([&](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons()) offered << button->text();
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == answer) button->click();
      }
    });
    Key(Qt::Key_F5);
    // EXPECT rather than ASSERT, since the lambda returns a value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.acted(); }, kDeadlineMs));
    WaitForJobEnd();
    return offered;
  };
  QStringList offered = collectAnswering(QStringLiteral("取消"));
  offered.sort();
  // Sorted on both sides, since QMessageBox arranges its buttons by platform style.
  QStringList expected{"继续未完成的 1 行", "全部重新采集", "取消"};
  expected.sort();
  EXPECT_EQ(offered, expected);
  // Cancel starts no job.
  EXPECT_EQ(mirror.Requests().size(), 2u);
  collectAnswering(QStringLiteral("继续未完成的 1 行"));
  EXPECT_EQ(RequestLines(mirror).back(), "GET /10.1000/new HTTP/1.1");
  // Continuing asks only the one row without a result.
  EXPECT_EQ(mirror.Requests().size(), 3u);
  EXPECT_EQ(GetCellText(window_.list(), 2, 1), "https://files.example/new.pdf");
  collectAnswering(QStringLiteral("全部重新采集"));
  // Asking everything again sends all three rows: 3 + 3 = 6.
  EXPECT_EQ(mirror.Requests().size(), 6u);
}

TEST_F(WindowCommandsTest, SizePositionAndColumnsComeBackAtTheNextStart) {
  window_.resize(900, 600);
  window_.listView()->horizontalHeader()->resizeSection(0, 260);
  window_.close();
  {
    HarvestWindow next;
    // The saved layout is restored before the window is shown.
    next.RestoreLayout();
    LoadStartWindow(&next, [&] { next.OnWindowCreated(); });
    EXPECT_EQ(next.size(), QSize(900, 600));
    EXPECT_EQ(next.listView()->horizontalHeader()->sectionSize(0), 260);
    // Column 1 was never resized and still has its width of 200.
    EXPECT_EQ(next.listView()->horizontalHeader()->sectionSize(1), 200);
  }
  // The next test's window starts as a first start.
  QSettings("doi-harvest", "doi-harvest").remove("window");
  HarvestWindow first;
  first.RestoreLayout();
  EXPECT_EQ(first.size(), QSize(356, 370));
}

// Hand-written fixtures of the forms researchers export: each DOI once, in
// order, whatever surrounds it.
TEST_F(WindowCommandsTest, ReferencesAndClipboardTextBecomeOneRowPerDoi) {
  const std::string references =
      "@article{a, title={One}, doi = {10.1000/ABC}, year={2020}}\n"
      "TY  - JOUR\nDO  - 10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D\nER  - \n"
      "\"Two\",\"https://doi.org/10.5555%2Fx.y\",2021\n"
      "[3] Three. doi:10.1000/abc.\n";
  const std::string file = folder_.Write("refs.bib", references);
  WhenModal<QFileDialog> choose([&](QFileDialog* dialog) {
    dialog->selectFile(QString::fromStdString(file));
    static_cast<QDialog*>(dialog)->accept();
  });
  window_.OnImportReferences();
  ASSERT_TRUE(QTest::qWaitFor([&] { return choose.acted() && !window_.takingIn(); }, kDeadlineMs));
  std::vector<std::string> rows;
  for (const HarvestRow& row : window_.list().list().rows) rows.push_back(row.doi());
  // The RIS DOI keeps its parentheses, angle brackets and semicolon, and the URL's %2F reads as a
  // slash.
  EXPECT_EQ(rows, (std::vector<std::string>{"10.1000/ABC", "10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D",
                                            "10.5555/x.y"}));
  EXPECT_EQ(window_.statusBar()->currentMessage(), QStringLiteral("共 3 行"));
  // Each row says where its DOI was found: the entry's key, or the file
  // alone for the text between entries.
  std::vector<std::string> sources;
  for (const HarvestRow& row : window_.list().list().rows) sources.emplace_back(row.source());
  // Only the BibTeX entry has a key, a; the RIS and CSV DOIs stand outside any entry and get the
  // file name alone.
  EXPECT_EQ(sources, (std::vector<std::string>{"refs.bib：a", "refs.bib", "refs.bib"}));
  RowDetails* details = window_.OpenRowDetails(0);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->Field("source"), QStringLiteral("refs.bib：a"));
  details->close();

  // Neither the fullwidth bracket after the URL nor the trailing semicolon becomes part of a DOI.
  QGuiApplication::clipboard()->setText(QStringLiteral("见 https://doi.org/10.7777/q（2019）和 10.8888/z;"));
  Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.takingIn(); }, kDeadlineMs));
  ASSERT_EQ(GetRowCount(window_.list()), 5);
  EXPECT_EQ(GetCellText(window_.list(), 3, 0), "10.7777/q");
  EXPECT_EQ(GetCellText(window_.list(), 4, 0), "10.8888/z");
  // Both clipboard DOIs are on its first line.
  EXPECT_EQ(window_.list().list().rows[4].source(), "剪贴板：第 1 行");

  QGuiApplication::clipboard()->setText(QStringLiteral("nothing here"));
  Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.takingIn(); }, kDeadlineMs));
  // The message says nothing was found and keeps the list's total of 5.
  EXPECT_EQ(window_.statusBar()->currentMessage(), QStringLiteral("没有找到 DOI。共 5 行"));
}

// A chosen export folder that will not take the files is forgotten; the
// question comes again after the reason, and the next answer is used.
TEST_F(WindowCommandsTest, AnExportFolderThatFailsIsForgottenAndAskedAgain) {
  // A regular file, so writing into it as a folder fails.
  const std::string notAFolder = folder_.Write("regular", "");
  window_.SetProgramFolder(notAFolder + "/bin");
  ASSERT_TRUE(SaveExportFolder(notAFolder));
  TempFolder good;
  std::vector<QString> starts;
  window_.SetDialogs({.exportFolder = [&](const QString& start, const HarvestWindow::FolderAnswer& done) {
    // Records the folder each question starts from, and answers with good every time.
    starts.push_back(start);
    done(QString::fromStdString(good.path().string()));
  }});
  // A row without a link, so it is written to the uncollected file.
  AppendRows(window_.list(), TextList{"10.1000/a"});
  QString warning;
  WhenModal<QMessageBox> read([&](QMessageBox* box) {
    warning = box->text();
    box->accept();
  });
  window_.OnExportLinks();
  // Waits for both the warning and the question that follows it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return read.acted() && !starts.empty(); }, kDeadlineMs));
  ASSERT_TRUE(ExportEnded(window_));
  EXPECT_TRUE(warning.contains(QString::fromStdString("无法写入 " + notAFolder))) << warning.toStdString();
  EXPECT_TRUE(warning.contains(QStringLiteral("请另选一个导出文件夹"))) << warning.toStdString();
  // The uncollected file holds a CRLF followed by the DOI.
  EXPECT_EQ(ReadFileBytes(good.Path(std::string(kUncollectedFileName))), "\r\n10.1000/a");
  EXPECT_EQ(LoadExportFolder(), good.path().string());
  // Clears the saved export folder for the tests that follow.
  ASSERT_TRUE(SaveExportFolder(""));
}

TEST_F(WindowCommandsTest, TheProxyDialogRefusesABadAddressAndItsChoiceCarriesTheJob) {
  const auto openDialog = [&](const std::function<void(ProxyDialog*)>& act) {
    WhenModal<QDialog> answer([&](QDialog* dialog) {
      auto* proxy = dynamic_cast<ProxyDialog*>(dialog);
      ASSERT_NE(proxy, nullptr);
      act(proxy);
    });
    window_.OnSetProxy();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.acted(); }, kDeadlineMs));
  };
  // Nothing listens on the proxy's port.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(FreePort());
  openDialog([&](ProxyDialog* dialog) {
    EXPECT_TRUE(dialog->environmentButton()->isChecked());
    EXPECT_FALSE(dialog->urlEdit()->isEnabled());
    dialog->manualButton()->click();
    EXPECT_TRUE(dialog->urlEdit()->isEnabled());
    // An ftp address is refused: the dialog stays open and shows why.
    dialog->urlEdit()->setText(QStringLiteral("ftp://127.0.0.1:1"));
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->refusal().startsWith(QStringLiteral("代理地址无效："))) << dialog->refusal().toStdString();
    dialog->urlEdit()->setText(QString::fromStdString(proxy));
    dialog->userEdit()->setText(QStringLiteral("u"));
    dialog->passwordEdit()->setText(QStringLiteral("secret"));
    dialog->accept();
    EXPECT_FALSE(dialog->isVisible());
  });
  // The window keeps the password in memory for the session.
  EXPECT_EQ(window_.proxy(), (ProxySetting{.mode = ProxyMode::kManual, .url = proxy, .user = "u", .password = "secret"}));
  // Not remembered: the password stays out of the file.
  EXPECT_EQ(LoadSavedProxy(), (ProxySetting{.mode = ProxyMode::kManual, .url = proxy, .user = "u"}));

  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}}});
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/a\n");
  window_.OnCollectLinks();
  WaitForJobEnd();
  // Nothing reached the mirror, and the row records a proxy error.
  EXPECT_TRUE(mirror.Requests().empty());
  EXPECT_EQ(window_.list().list().rows[0].kind(), OutcomeKind::kProxyError);

  openDialog([&](ProxyDialog* dialog) {
    EXPECT_TRUE(dialog->manualButton()->isChecked());
    EXPECT_EQ(dialog->urlEdit()->text().toStdString(), proxy);
    // Opened again, the dialog shows the setting now in use, password included.
    EXPECT_EQ(dialog->passwordEdit()->text(), QStringLiteral("secret"));
    dialog->rememberBox()->setChecked(true);
    dialog->accept();
  });
  // Only with the remember box checked is the password saved.
  EXPECT_EQ(LoadSavedProxy().value_or(ProxySetting{}).password, "secret");
}

TEST_F(WindowCommandsTest, TheAboutBoxNamesTheVersionTheFoldersAndTheManual) {
  QString text;
  WhenModal<QMessageBox> read([&](QMessageBox* box) {
    text = box->text();
    box->close();
  });
  for (QAction* menu : window_.menuBar()->actions()) {
    // The help menu's first item opens the about box.
    if (menu->text() == QStringLiteral("帮助(&H)")) menu->menu()->actions().first()->trigger();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return read.acted(); }, kDeadlineMs));
  EXPECT_TRUE(text.contains(QString::fromUtf8(kProgramVersion))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(SettingsFileName()))) << text.toStdString();
  // The box tells where the list file lives; for this window it is the in-memory case.
  EXPECT_TRUE(text.contains(QStringLiteral("列表文件：（只在内存中）"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("README.md\">使用说明"))) << text.toStdString();
}

TEST_F(WindowCommandsTest, TheMenuKeyOpensThePopUpAtTheCurrentRow) {
  Drop("10.1000/a\n10.1000/b\n10.1000/c\n");
  QTableView* view = window_.listView();
  view->setCurrentIndex(view->model()->index(2, 0));
  // Both the Menu key and Shift+F10 must open the pop-up.
  for (const QKeyCombination key : {QKeyCombination(Qt::Key_Menu), QKeyCombination(Qt::SHIFT | Qt::Key_F10)}) {
    QTest::keyClick(view, key.key(), key.keyboardModifiers());
    ASSERT_TRUE(window_.menu()->isVisible());
    // The menu is expected at the bottom-left corner of the current row's first cell, in screen
    // coordinates.
    const QPoint rowCorner = view->viewport()->mapToGlobal(view->visualRect(view->model()->index(2, 0)).bottomLeft());
    EXPECT_EQ(window_.menu()->pos(), rowCorner);
    // Hidden again before the next key.
    window_.menu()->hide();
  }
}

}  // namespace

#include "app_window_commands_test.moc"
