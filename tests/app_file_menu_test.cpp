// The window's 文件 menu and the list's keys: opening and pasting DOI lists,
// deleting, removing repeated rows, clearing, copying rows, the row count,
// what a run leaves offered, the export folder, and the list file following
// every change.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "app/window/harvest_window.h"
#include "deadline.h"
#include "window_waits.h"
#include "app/batch/settings.h"
#include "engine/collect.h"
#include "engine/export.h"
#include "listfile/row_store.h"
#include "collect_recorder.h"
#include "mirror_server.h"
#include "modal_dialog.h"
#include "runtime/files.h"
#include "store/store.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

using RowList = std::vector<std::pair<std::string, std::string>>;

// The DOI and link of every row of the list file, read on a connection of
// its own.
RowList StoredRows(const std::string& file) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT doi, link FROM rows ORDER BY pos");
  RowList rows;
  while (query.executeStep()) rows.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString());
  return rows;
}

// Takes the URLs the desktop would open (QDesktopServices::setUrlHandler).
class UrlCatcher final : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

class FileMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QApplication::setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(SaveExportFolder(""));
    ASSERT_TRUE(OpenAndRestore(window_, folder_.Path("data")));
    LoadStartWindow(&window_, [this] { window_.OnWindowCreated(); });
    // Shortcuts reach an active window only.
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.listView()->setFocus();
  }

  QAction* Item(const char* text) {
    for (QAction* action : window_.fileMenu()->actions()) {
      if (action->text() == QString::fromUtf8(text)) return action;
    }
    ADD_FAILURE() << "no item " << text;
    return nullptr;
  }

  void WaitForIntake() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.takingIn(); }, kDeadlineMs)) << "the intake did not end";
  }

  // Rows as (DOI, link).
  RowList Rows() {
    RowList rows;
    for (int row = 0; row < GetRowCount(window_.list()); ++row) {
      rows.emplace_back(GetCellText(window_.list(), row, 0), GetCellText(window_.list(), row, 1));
    }
    return rows;
  }

  // Waits until the list file holds the rows the list holds; links set by
  // the test itself, not by a run, are not compared.
  void ExpectStoredAsShown(bool links = true) {
    const std::string file = folder_.Path("data") + "/" + std::string(kListFileName);
    RowList shown = Rows();
    if (!links) {
      for (auto& row : shown) row.second.clear();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return StoredRows(file) == shown; }, kDeadlineMs)) << "the list file lags";
    EXPECT_TRUE(window_.ListFileWarning().isEmpty()) << window_.ListFileWarning().toStdString();
  }

  void Select(std::initializer_list<int> rows) {
    QItemSelectionModel* selection = window_.listView()->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      selection->select(window_.list().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  QString Status() const { return window_.statusBar()->currentMessage(); }

  TempFolder folder_;
  HarvestWindow window_;
};

TEST_F(FileMenuTest, OpenAndPasteTakeListsInByTheFileRules) {
  const std::string first = folder_.Write("first.txt", "10.1000/a\r\n10.1000/b");
  const std::string second = folder_.Write("第二.txt", "\xef\xbb\xbf" "10.1000/c\n10.1000/d\n");
  int asked = 0;
  window_.SetDialogs({.openFiles =
                          [&](const HarvestWindow::FilesAnswer& done) {
                            ++asked;
                            // Chosen in this order: taken in in this order.
                            done(QStringList{QString::fromStdString(second), QString::fromStdString(first)});
                          },
                      .exportFolder = [](const QString&, const HarvestWindow::FolderAnswer& done) { done({}); }});
  QTest::keyClick(window_.listView(), Qt::Key_O, Qt::ControlModifier);
  WaitForIntake();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Rows(), (RowList{{"10.1000/c", ""}, {"10.1000/d", ""}, {"10.1000/a", ""}, {"10.1000/b", ""}}));
  EXPECT_EQ(Status(), QStringLiteral("共 4 行"));

  // The clipboard's text: a mark dropped, LF and CR LF ends, nothing trimmed.
  QGuiApplication::clipboard()->setText(QStringLiteral("\uFEFF10.1000/é\n 10.1000/f \r\n\r\n10.1000/g"));
  QTest::keyClick(window_.listView(), Qt::Key_V, Qt::ControlModifier);
  WaitForIntake();
  RowList expected = {{"10.1000/c", ""}, {"10.1000/d", ""}, {"10.1000/a", ""}, {"10.1000/b", ""},
                   {"10.1000/\xc3\xa9", ""}, {" 10.1000/f ", ""}, {"", ""}, {"10.1000/g", ""}};
  EXPECT_EQ(Rows(), expected);
  // The blank line is a row, and is named as no DOI.
  EXPECT_EQ(Status(), QStringLiteral("共 8 行，其中 1 行不是 DOI"));
  ExpectStoredAsShown();

  // The menu item does the same; an empty clipboard adds nothing.
  QGuiApplication::clipboard()->setText(QStringLiteral("10.1000/h"));
  Item("从剪贴板粘贴 DOI")->trigger();
  WaitForIntake();
  expected.emplace_back("10.1000/h", "");
  EXPECT_EQ(Rows(), expected);
  QGuiApplication::clipboard()->clear();
  Item("从剪贴板粘贴 DOI")->trigger();
  WaitForIntake();
  EXPECT_EQ(Rows(), expected);
}

TEST_F(FileMenuTest, DeleteRemoveRepeatsClearAndCopy) {
  window_.SetDialogs({.openFiles =
                          [this](const HarvestWindow::FilesAnswer& done) {
                            done(QStringList{QString::fromStdString(folder_.Path("dois.txt"))});
                          },
                      .exportFolder = [](const QString&, const HarvestWindow::FolderAnswer& done) { done({}); }});
  folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/a\r\n10.1000/c\r\n10.1000/A\r\n# n\r\n# n");
  Item("打开 DOI 文件…")->trigger();
  WaitForIntake();
  SetCellText(window_.list(), 0, 1, "https://127.0.0.1/a.pdf");
  SetCellText(window_.list(), 2, 1, "https://127.0.0.1/a2.pdf");

  // Ctrl+C: the selected rows in list order, whatever order they were picked.
  Select({3, 0});
  QTest::keyClick(window_.listView(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10.1000/a\thttps://127.0.0.1/a.pdf\n10.1000/c\t\n"));

  // The Delete key: several rows at once; Ctrl+Z puts them back at their
  // places, in the list and its file.
  const RowList all = Rows();
  Select({1, 3});
  QTest::keyClick(window_.listView(), Qt::Key_Delete);
  const RowList afterDelete = {{"10.1000/a", "https://127.0.0.1/a.pdf"},
                               {"10.1000/a", "https://127.0.0.1/a2.pdf"},
                               {"10.1000/A", ""},
                               {"# n", ""},
                               {"# n", ""}};
  EXPECT_EQ(Rows(), afterDelete);
  EXPECT_EQ(Status(), QStringLiteral("删除了 2 行（Ctrl+Z 撤销）。共 5 行"));
  ExpectStoredAsShown(false);
  QTest::keyClick(window_.listView(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Rows(), all);
  EXPECT_EQ(Status(), QStringLiteral("恢复了 2 行。共 7 行"));
  ExpectStoredAsShown(false);
  EXPECT_FALSE(Item("撤销删除")->isEnabled());  // one level
  Select({1, 3});
  QTest::keyClick(window_.listView(), Qt::Key_Delete);
  EXPECT_EQ(Rows(), afterDelete);
  ExpectStoredAsShown(false);

  // The first row of each DOI stays, with its link; DOIs ignore case, and
  // lines without a DOI are no repeats.
  Item("删除重复行")->trigger();
  EXPECT_EQ(Rows(), (RowList{{"10.1000/a", "https://127.0.0.1/a.pdf"}, {"# n", ""}, {"# n", ""}}));
  EXPECT_EQ(Status(), QStringLiteral("删除了 2 行重复的 DOI（Ctrl+Z 撤销）。共 3 行"));
  ExpectStoredAsShown(false);
  Item("删除重复行")->trigger();
  EXPECT_EQ(Status(), QStringLiteral("没有重复的 DOI。共 3 行"));

  // Clearing asks; "No" keeps the rows, "Yes" clears them.
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    WhenModal<QMessageBox> reply([answer](QMessageBox* box) { box->button(answer)->click(); });
    Item("清空列表")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.acted() && QApplication::activeModalWidget() == nullptr; }, kDeadlineMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(GetRowCount(window_.list()), answer == QMessageBox::Yes ? 0 : 3);
  }
  EXPECT_EQ(Status(), QStringLiteral("清空了 3 行（Ctrl+Z 撤销）"));
  ExpectStoredAsShown(false);
  // An empty list is cleared without a question.
  Item("清空列表")->trigger();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // What the last clear took comes back whole, in the file too.
  Item("撤销删除")->trigger();
  EXPECT_EQ(Rows(), (RowList{{"10.1000/a", "https://127.0.0.1/a.pdf"}, {"# n", ""}, {"# n", ""}}));
  ExpectStoredAsShown();
}

// Every column of the file's rows, read on a connection of its own, as the
// rows they are.
std::vector<StoreRow> StoredFullRows(const std::string& file) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  SQLite::Statement query(db,
                          "SELECT doi, link, outcome, reason, host, time_ms, page_url, final_url, http_status, file_url,"
                          " file_name, file_outcome, file_reason FROM rows ORDER BY pos");
  std::vector<StoreRow> rows;
  while (query.executeStep()) {
    const auto text = [&](int i) { return query.getColumn(i).getString(); };
    rows.push_back({.doi = text(0),
                    .result = {.link = text(1), .outcome = query.getColumn(2).getInt(), .reason = text(3),
                               .host = text(4), .timeMs = query.getColumn(5).getInt64(), .pageUrl = text(6),
                               .finalUrl = text(7), .httpStatus = query.getColumn(8).getInt()},
                    .file = {.outcome = query.getColumn(11).getInt(), .reason = text(12), .name = text(10),
                             .url = text(9)}});
  }
  return rows;
}

bool SameRows(const std::vector<StoreRow>& a, const std::vector<StoreRow>& b) {
  const auto columns = [](const StoreRow& r) {
    return std::make_tuple(r.doi, r.result.link, r.result.outcome, r.result.reason, r.result.host, r.result.timeMs,
                           r.result.pageUrl, r.result.finalUrl, r.result.httpStatus, r.file.outcome, r.file.reason,
                           r.file.name, r.file.url);
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](const StoreRow& x, const StoreRow& y) { return columns(x) == columns(y); });
}

// Writes that failed (another connection holds the file's write lock) and a
// later one that works: the file then holds the list as shown, every column
// of every row, not the later change applied to rows that were never
// removed from it.
TEST_F(FileMenuTest, AfterFailedWritesTheListFileIsWrittenWholeAgain) {
  QGuiApplication::clipboard()->setText(QStringLiteral("10.1000/a\n10.1000/b\n10.1000/c\n10.1000/d\n10.1000/e"));
  Item("从剪贴板粘贴 DOI")->trigger();
  WaitForIntake();
  // Every row answered, with every column of its page set.
  PauseRecorder instant;
  window_.SetMirrorOption("127.0.0.1:1");
  window_.SetRunSeams({.fetchPage =
                           [](std::string_view url, CancelToken&) {
                             return FetchedPage{.body = DownloadButtonPage(std::string(url) + ".pdf"),
                                                .headers = "HTTP/1.1 203 Non-Authoritative Information\r\n\r\n",
                                                .finalUrl = std::string(url) + "/moved"};
                           },
                       .clock = instant.Clock()});
  window_.OnCollectLinks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.running(); }, kDeadlineMs)) << "the run did not end";
  ExpectStoredAsShown();
  const std::string file = folder_.Path("data") + "/" + std::string(kListFileName);
  {
    SQLite::Database other(file, SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    Select({0});
    QTest::keyClick(window_.listView(), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.ListFileWarning().isEmpty(); }, kDeadlineMs))
        << "the write did not fail";
    other.exec("ROLLBACK");
  }
  Select({1});
  QTest::keyClick(window_.listView(), Qt::Key_Delete);
  ASSERT_EQ(GetRowCount(window_.list()), 3);
  EXPECT_EQ(GetCellText(window_.list(), 1, 0), "10.1000/d");
  std::vector<StoreRow> shown;
  for (const HarvestRow& row : window_.list().list().rows) shown.push_back(StoredFormOf(row));
  EXPECT_EQ(shown[1].result.httpStatus, 203);
  EXPECT_EQ(shown[1].result.finalUrl, "http://127.0.0.1:1/10.1000/d/moved");
  EXPECT_TRUE(QTest::qWaitFor([&] { return SameRows(StoredFullRows(file), shown); }, kDeadlineMs))
      << "the list file lags or lost a column";
  EXPECT_TRUE(window_.ListFileWarning().isEmpty()) << window_.ListFileWarning().toStdString();
}

// A job whose waits last until the test lets them go.
class HeldRun {
 public:
  JobSeams Seams() {
    return {.fetchPage =
                [](std::string_view url, CancelToken&) {
                  return FetchedPage{.body = DownloadButtonPage("https://files.example/" +
                                                                std::string(url.substr(url.rfind('/') + 1)) + ".pdf"),
                                     .headers = "HTTP/1.1 200 OK\r\n\r\n"};
                },
            .clock = {.now = {},
                      .waitUntil =
                          [this](CancelToken& token, std::chrono::steady_clock::time_point) {
                            ++pauses_;
                            const auto deadline = std::chrono::steady_clock::now() + kDeadline;
                            while (!released_ && !token.IsCancelled() && std::chrono::steady_clock::now() < deadline) {
                              std::this_thread::sleep_for(1ms);
                            }
                            return released_.load();
                          }}};
  }
  void Release() { released_ = true; }
  int pauses() const { return pauses_; }

 private:
  std::atomic<bool> released_{false};
  std::atomic<int> pauses_{0};
};

TEST_F(FileMenuTest, DuringARunOnlyOpenAndPasteAreOffered) {
  HeldRun held;
  window_.SetMirrorOption("127.0.0.1:1");
  window_.SetRunSeams(held.Seams());
  window_.SetDialogs({.openFiles = [](const HarvestWindow::FilesAnswer& done) { done({}); },
                      .exportFolder = [](const QString&, const HarvestWindow::FolderAnswer& done) { done({}); }});
  QGuiApplication::clipboard()->setText(QStringLiteral("10.1000/a\n10.1000/b"));
  Item("从剪贴板粘贴 DOI")->trigger();
  WaitForIntake();

  window_.OnCollectLinks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.pauses() == 1; }, kDeadlineMs)) << "the run did not reach its pause";
  for (QAction* action : window_.fileMenu()->actions()) {
    if (action->isSeparator()) continue;
    const bool offered = action->text() == QStringLiteral("打开 DOI 文件…") ||
                         action->text() == QStringLiteral("从剪贴板粘贴 DOI") ||
                         action->text() == QStringLiteral("导入参考文献…") ||
                         action->text() == QStringLiteral("从剪贴板提取 DOI") ||
                         action->text() == QStringLiteral("退出");  // the close ends the run
    EXPECT_EQ(action->isEnabled(), offered) << action->text().toStdString();
  }
  // The Delete key removes nothing; a paste appends a row the run does not visit.
  Select({1});
  QTest::keyClick(window_.listView(), Qt::Key_Delete);
  EXPECT_EQ(GetRowCount(window_.list()), 2);
  QGuiApplication::clipboard()->setText(QStringLiteral("10.1000/c"));
  QTest::keyClick(window_.listView(), Qt::Key_V, Qt::ControlModifier);
  WaitForIntake();
  EXPECT_EQ(GetRowCount(window_.list()), 3);

  held.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.running(); }, kDeadlineMs)) << "the run did not end";
  EXPECT_EQ(held.pauses(), 2);
  EXPECT_EQ(GetCellText(window_.list(), 1, 1), "https://files.example/b.pdf");
  EXPECT_EQ(GetCellText(window_.list(), 2, 1), "");
  for (QAction* action : window_.fileMenu()->actions()) {
    // 撤销删除 waits for a removal to undo.
    if (action->text() != QStringLiteral("撤销删除")) {
      EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
  }
  ExpectStoredAsShown();
  Select({0, 2});
  QTest::keyClick(window_.listView(), Qt::Key_Delete);
  EXPECT_EQ(GetCellText(window_.list(), 0, 0), "10.1000/b");
  ExpectStoredAsShown();
}

// A run started while a long file is still coming in: the rows it visits
// are in the list file before their results.
TEST_F(FileMenuTest, ResultsOfRowsOfAFileStillComingInAreStored) {
  std::string dois;
  for (int i = 0; i < 200000; ++i) dois += "10.1000/r" + std::to_string(i) + "\n";
  HeldRun held;
  window_.SetMirrorOption("127.0.0.1:1");
  JobSeams seams = held.Seams();
  // Two rows, then the job is stopped in its wait.
  std::atomic<int> pauses{0};
  seams.clock.waitUntil = [&pauses](CancelToken& token, std::chrono::steady_clock::time_point) {
    if (++pauses >= 2) token.Cancel();
    return !token.IsCancelled();
  };
  window_.SetRunSeams(seams);
  window_.OnFileDropped(folder_.Write("long.txt", dois));
  ASSERT_TRUE(QTest::qWaitFor([&] { return GetRowCount(window_.list()) > 0; }, kDeadlineMs));
  ASSERT_TRUE(window_.takingIn());
  window_.OnCollectLinks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.running(); }, kDeadlineMs)) << "the run did not end";
  WaitForIntake();
  EXPECT_EQ(GetRowCount(window_.list()), 200000);
  const std::string file = folder_.Path("data") + "/" + std::string(kListFileName);
  ASSERT_TRUE(QTest::qWaitFor([&] { return StoredRows(file).size() == 200000; }, kDeadlineMs));
  const auto stored = StoredRows(file);
  EXPECT_EQ(stored[0], std::make_pair(std::string("10.1000/r0"), std::string("https://files.example/r0.pdf")));
  EXPECT_EQ(stored[1], std::make_pair(std::string("10.1000/r1"), std::string("https://files.example/r1.pdf")));
  EXPECT_EQ(stored[2], std::make_pair(std::string("10.1000/r2"), std::string()));
  EXPECT_EQ(stored.back().first, "10.1000/r199999");
  EXPECT_TRUE(window_.ListFileWarning().isEmpty()) << window_.ListFileWarning().toStdString();
}

// The program's folder cannot be written (a path under a regular file, as
// root writes anywhere else): the first export asks for a folder, which is
// remembered; "导出到…" changes it; a cancelled question exports nothing.
TEST_F(FileMenuTest, ExportAsksForAFolderWhenTheProgramsCannotBeWritten) {
  const std::string regular = folder_.Write("regular", "");
  window_.SetProgramFolder(regular + "/bin");
  TempFolder chosen;
  TempFolder other;
  std::vector<QString> starts;
  QString answer;
  window_.SetDialogs({.openFiles = [](const HarvestWindow::FilesAnswer& done) { done({}); },
                      .exportFolder =
                          [&](const QString& start, const HarvestWindow::FolderAnswer& done) {
                            starts.push_back(start);
                            done(answer);
                          }});
  AppendRows(window_.list(), TextList{"10.1000/a", "10.1000/b", "10.1000/c"});
  SetCellText(window_.list(), 1, 1, "https://127.0.0.1/b.pdf");
  QAction* exportItem = window_.menu()->actions()[1];

  // Cancelled: nothing written, the status bar says so.
  exportItem->trigger();
  ASSERT_EQ(starts.size(), 1u);
  // The documents folder, or home when there is none.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  EXPECT_EQ(starts[0], QDir(documents).exists() ? documents : QDir::homePath());
  EXPECT_EQ(Status(), QStringLiteral("已取消，没有导出"));
  EXPECT_FALSE(LoadExportFolder().has_value());

  answer = QString::fromStdString(chosen.path().string());
  exportItem->trigger();
  ASSERT_TRUE(ExportEnded(window_));
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(ReadFileBytes(chosen.Path(std::string(kCollectedFileName))), "\r\nhttps://127.0.0.1/b.pdf");
  EXPECT_EQ(ReadFileBytes(chosen.Path(std::string(kUncollectedFileName))), "\r\n10.1000/a\r\n10.1000/c");
  EXPECT_EQ(Status(), QStringLiteral("已导出：采集到 1 条，没采集到 2 条 → ") + answer);
  EXPECT_EQ(LoadExportFolder(), chosen.path().string());

  // Remembered: no question the next time.
  SetCellText(window_.list(), 0, 1, "https://127.0.0.1/a.pdf");
  exportItem->trigger();
  ASSERT_TRUE(ExportEnded(window_));
  EXPECT_EQ(starts.size(), 2u);
  EXPECT_EQ(ReadFileBytes(chosen.Path(std::string(kCollectedFileName))),
            "\r\nhttps://127.0.0.1/a.pdf\r\nhttps://127.0.0.1/b.pdf");

  // 导出到… asks, starting at the folder in use, and moves the exports.
  answer = QString::fromStdString(other.path().string());
  Item("导出到…")->trigger();
  ASSERT_TRUE(ExportEnded(window_));
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2], QString::fromStdString(chosen.path().string()));
  EXPECT_EQ(ReadFileBytes(other.Path(std::string(kUncollectedFileName))), "\r\n10.1000/c");
  EXPECT_EQ(LoadExportFolder(), other.path().string());
  EXPECT_EQ(Status(), QStringLiteral("已导出：采集到 2 条，没采集到 1 条 → ") + answer);

  // 打开导出文件夹 hands the folder to the desktop's file manager.
  UrlCatcher desktop;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "Open");
  Item("打开导出文件夹")->trigger();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(answer)});
  ASSERT_TRUE(SaveExportFolder(""));
}

// An installed program's folder (here one on PATH) is no export folder even
// when it can be written, as /usr/bin can by root: the first export asks.
TEST_F(FileMenuTest, ExportAsksWhenTheProgramsFolderIsAnInstalledOne) {
  TempFolder installed;
  window_.SetProgramFolder(installed.path().string());
  const std::string path = ::getenv("PATH");
  ASSERT_EQ(::setenv("PATH", (installed.path().string() + ":" + path).c_str(), 1), 0);
  int asked = 0;
  window_.SetDialogs({.openFiles = [](const HarvestWindow::FilesAnswer& done) { done({}); },
                      .exportFolder =
                          [&](const QString&, const HarvestWindow::FolderAnswer& done) {
                            ++asked;
                            done({});
                          }});
  AppendRows(window_.list(), TextList{"10.1000/a"});
  window_.menu()->actions()[1]->trigger();
  ASSERT_EQ(::setenv("PATH", path.c_str(), 1), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(std::filesystem::is_empty(installed.path()));
  EXPECT_EQ(Status(), QStringLiteral("已取消，没有导出"));
}

}  // namespace

#include "app_file_menu_test.moc"
