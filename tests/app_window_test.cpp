/*
 * Tests the main window as a whole: its start-up layout, how the list fills the window, drops of
 * files and other data, the pop-up menu, the collect command when no mirror is set, and the export
 * into the program's folder. Every test gets a new window through LoadStartWindow and reads the
 * rows back through the list model. The export subclass clears the saved export folder and points
 * the program folder at a temp folder, so exports land where the test can read them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemModelTester>
#include <QInputDialog>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTableView>
#include <QUrl>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <QToolBar>

#include "app/window/harvest_window.h"
#include "app/batch/settings.h"
#include "deadline.h"
#include "drag_and_drop.h"
#include "modal_dialog.h"
#include "window_waits.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OnWindowCreated is the step LoadStartWindow runs on the new window, so each test begins with
    // the window already shown; StartsAsLaidOut checks that it is visible.
    LoadStartWindow(&window_, [this] { window_.OnWindowCreated(); });
  }

  // Reads column 0 of every row in model order. A dropped file holding "10.1000/a" and "10.1000/b"
  // gives {"10.1000/a", "10.1000/b"}; with no rows the result is empty.
  TextList FirstCells() {
    TextList cells;
    for (int row = 0; row < GetRowCount(window_.list()); ++row) {
      cells.push_back(GetCellText(window_.list(), row, 0));
    }
    return cells;
  }

  HarvestWindow window_;
};

TEST_F(WindowTest, StartsAsLaidOut) {
  EXPECT_EQ(window_.pos(), QPoint(50, 50));
  EXPECT_EQ(window_.size(), QSize(356, 370));
  EXPECT_TRUE(window_.windowTitle().isEmpty());
  EXPECT_TRUE(window_.isVisible());

  QTableView* view = window_.listView();
  ASSERT_EQ(view->model()->columnCount(), 4);
  EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("DOI"));
  EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("下载链接"));
  EXPECT_EQ(view->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("说明"));
  EXPECT_EQ(view->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("文件"));
  // The first three widths add up to 610, which is wider than the 356-pixel window, so the list
  // starts with a horizontal scroll.
  EXPECT_EQ(view->horizontalHeader()->sectionSize(0), 150);
  EXPECT_EQ(view->horizontalHeader()->sectionSize(1), 200);
  EXPECT_EQ(view->horizontalHeader()->sectionSize(2), 260);
  // 文件 is as wide as its title while no row has a file.
  EXPECT_EQ(view->horizontalHeader()->sectionSize(3), view->horizontalHeader()->sectionSizeHint(3));
  EXPECT_EQ(GetRowCount(window_.list()), 0);

  const QList<QAction*> items = window_.menu()->actions();
  // ASSERT rather than EXPECT, so a different count stops the test before items[5] is read.
  ASSERT_EQ(items.size(), 6);
  EXPECT_EQ(items[0]->text(), QStringLiteral("采链接"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("导出下载链接"));
  EXPECT_EQ(items[2]->text(), QStringLiteral("采未采集到的"));
  EXPECT_EQ(items[3]->text(), QStringLiteral("下载 PDF…"));
  EXPECT_EQ(items[4]->text(), QStringLiteral("采链接并下载 PDF"));
  EXPECT_EQ(items[5]->text(), QStringLiteral("重采所选行"));
}

TEST_F(WindowTest, ListFillsTheClientAreaAndFollowsResizes) {
  // Between the menu bar and the status bar, the list takes all there is.
  const auto expectFilled = [this] {
    const QRect list = window_.listView()->geometry();
    EXPECT_EQ(list.left(), 0);
    EXPECT_EQ(list.width(), window_.width());
    // QRect::bottom() is top + height - 1, so adding 1 gives the first pixel below. Equality
    // therefore means no gap and no overlap between the stacked bars.
    EXPECT_EQ(window_.toolBar()->geometry().top(), window_.menuBar()->geometry().bottom() + 1);
    EXPECT_EQ(list.top(), window_.toolBar()->geometry().bottom() + 1);
    EXPECT_EQ(list.bottom() + 1, window_.statusBar()->geometry().top());
    EXPECT_EQ(window_.statusBar()->geometry().bottom(), window_.height() - 1);
  };
  expectFilled();
  // The layout is checked again straight after the resize, with no wait.
  window_.resize(500, 420);
  expectFilled();
}

TEST_F(WindowTest, FilesDroppedOnTheWindowOrTheListBecomeRows) {
  // In Fatal mode, any inconsistent model signal during the drops aborts the test at once.
  QAbstractItemModelTester tester(&window_.list(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  TempFolder folder;
  // A CRLF line end and a missing final newline must still give two clean DOIs, with no "\r" left
  // in the cell.
  const std::string first = folder.Write("first.txt", "10.1000/a\r\n10.1000/b");
  const std::string second = folder.Write("第二.txt", "10.1000/c");
  QMimeData two;
  two.setUrls({QUrl::fromLocalFile(QString::fromStdString(first)),
               QUrl::fromLocalFile(QString::fromStdString(second))});
  QMimeData one;
  one.setUrls({QUrl::fromLocalFile(QString::fromStdString(second))});

  struct Case {
    const char* name;
    QWidget* target;
    const QMimeData* mime;
    TextList added;
  };
  // The cases run in order and each adds to the rows left by the earlier ones. So expected grows:
  // a, b, c after the first case; then c again; then c once more.
  const Case cases[] = {
      {"window, two files in order", &window_, &two, {"10.1000/a", "10.1000/b", "10.1000/c"}},
      {"list viewport", window_.listView()->viewport(), &one, {"10.1000/c"}},
      {"list header", window_.listView()->horizontalHeader()->viewport(), &one, {"10.1000/c"}},
  };
  TextList expected;
  for (const Case& c : cases) {
    EXPECT_TRUE(DragAndDrop(c.target, *c.mime)) << c.name;
    // Taking in a dropped file does not finish within the drop call, so the rows are read only
    // once takingIn() is false.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.takingIn(); }, kDeadlineMs)) << c.name;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(FirstCells(), expected) << c.name;
  }
}

// What is no list (a FIFO would block, /dev/zero never end) adds no rows;
// the status bar names each such file with the reason, then the row count.
TEST_F(WindowTest, FilesThatAreNoListAreNamedInTheStatusBar) {
  TempFolder folder;
  const std::string fifo = folder.Path("pipe.txt");
  // mkfifo creates a named pipe with mode 0600. Reading it as a list would block, so the window
  // must refuse it as "not a regular file".
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string lf = folder.Write("lf.txt", "10.1000/a\n10.1000/b\n");
  window_.OnFileDropped(fifo);
  window_.OnFileDropped(lf);
  window_.OnFileDropped("/dev/zero");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.takingIn(); }, kDeadlineMs)) << "the intake did not end";
  EXPECT_EQ(FirstCells(), (TextList{"10.1000/a", "10.1000/b"}));
  // Each refused file is named by its base name and its kind, and the names are joined by "；". The
  // count of rows that were added follows after "。".
  EXPECT_EQ(window_.statusBar()->currentMessage(),
            QStringLiteral("无法读取 pipe.txt：不是普通文件（是管道）；无法读取 zero：不是普通文件（是设备）。共 2 行"));
}

TEST_F(WindowTest, OtherDragsAreRefused) {
  QMimeData text;
  text.setText("10.1000/a");
  QMimeData remote;
  remote.setUrls({QUrl("http://127.0.0.1/dois.txt")});
  // Plain text and a non-file URL must be refused both by the window and by the list's viewport,
  // so no rows appear.
  for (const QMimeData* mime : {&text, &remote}) {
    EXPECT_FALSE(DragAndDrop(&window_, *mime));
    EXPECT_FALSE(DragAndDrop(window_.listView()->viewport(), *mime));
  }
  EXPECT_EQ(GetRowCount(window_.list()), 0);
}

TEST_F(WindowTest, RightClickAnywhereInTheListAndMenuKeyPopUpTheMenu) {
  AppendRows(window_.list(), TextList{"10.1000/a"});
  QTableView* view = window_.listView();
  struct Case {
    const char* name;
    QWidget* target;
    QContextMenuEvent::Reason reason;
    QPoint at;
  };
  const Case cases[] = {
      {"click on a row", view->viewport(), QContextMenuEvent::Mouse, QPoint(20, 5)},
      {"click below the rows", view->viewport(), QContextMenuEvent::Mouse, QPoint(20, 250)},
      {"click on the header", view->horizontalHeader()->viewport(), QContextMenuEvent::Mouse, QPoint(20, 5)},
      {"context-menu key", view, QContextMenuEvent::Keyboard, QPoint(0, 0)},
  };
  for (const Case& c : cases) {
    // The global position is mapped from the target widget, so the menu pops up at the click
    // itself.
    QContextMenuEvent event(c.reason, c.at, c.target->mapToGlobal(c.at));
    QApplication::sendEvent(c.target, &event);
    EXPECT_TRUE(window_.menu()->isVisible()) << c.name;
    EXPECT_EQ(window_.menu()->actions().size(), 6) << c.name;
    // The menu is hidden after each case, so the next case's isVisible check cannot pass on a menu
    // left open.
    window_.menu()->hide();
  }
}

TEST_F(WindowTest, CollectItemWithoutAMirrorAsksAndLeavesRowsAsTheyAre) {
  AppendRows(window_.list(), TextList{"10.1000/a", "10.1000/b"});
  SetCellText(window_.list(), 1, 1, "https://127.0.0.1/b.pdf");
  // The mirror is cleared in all three places (option, environment variable and saved setting), so
  // no source supplies one and the command has to ask.
  window_.SetMirrorOption(std::nullopt);
  qunsetenv("DOI_HARVEST_MIRROR");
  ASSERT_TRUE(SaveMirror(""));  // an empty setting counts as none
  WhenModal<QInputDialog> cancel([](QInputDialog* dialog) { dialog->reject(); });
  // Action 0 is 采链接, as StartsAsLaidOut shows.
  window_.menu()->actions()[0]->trigger();
  // The question is opened, not exec()'d: it is answered from the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return cancel.acted(); }, kDeadlineMs));
  EXPECT_FALSE(window_.running());
  EXPECT_EQ(FirstCells(), (TextList{"10.1000/a", "10.1000/b"}));
  // After the question is cancelled, the empty link of row 0 stays empty and the link already in
  // row 1 is kept.
  EXPECT_EQ(GetCellText(window_.list(), 0, 1), "");
  EXPECT_EQ(GetCellText(window_.list(), 1, 1), "https://127.0.0.1/b.pdf");
}

// With no folder chosen the export writes into the program's folder: here
// a temp folder of the test's own stands for it.
class WindowExportTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Saving an empty folder clears any choice made earlier. Then SetProgramFolder redirects "the
    // program's folder" to programFolder_.
    ASSERT_TRUE(SaveExportFolder(""));  // no folder chosen: the program's
    window_.SetProgramFolder(programFolder_.path().string());
  }

  TempFolder programFolder_;
  // collected_ and uncollected_ are declared after programFolder_, so they are initialised after
  // it; reordering these members would read a path that is not yet set.
  const fs::path collected_ = programFolder_.path() / "采集到的.txt";
  const fs::path uncollected_ = programFolder_.path() / "没采集到的.txt";
};

TEST_F(WindowExportTest, MenuItemWritesBothFiles) {
  AppendRows(window_.list(), TextList{"10.1000/a", "10.1000/b"});
  SetCellText(window_.list(), 1, 1, "https://127.0.0.1/b.pdf");
  window_.menu()->actions()[1]->trigger();
  ASSERT_TRUE(ExportEnded(window_));
  // Every entry is written after a "\r\n". So a file with one entry is "\r\n" followed by that
  // entry: row b's link goes to the collected file, and row a's DOI to the other file.
  EXPECT_EQ(ReadFileBytes(collected_.string()), "\r\nhttps://127.0.0.1/b.pdf");
  EXPECT_EQ(ReadFileBytes(uncollected_.string()), "\r\n10.1000/a");
}

TEST_F(WindowExportTest, FailureShowsAWarningNamingTheFileAndReason) {
  AppendRows(window_.list(), TextList{"10.1000/a"});
  // A folder at the collected file's path makes writing that file fail with "是一个目录".
  fs::create_directory(collected_);

  QString shown;
  QString title;
  {
    // The box opens once the export's thread is done, over a live window.
    WhenModal<QMessageBox> answer([&](QMessageBox* box) {
      shown = box->text();
      title = box->windowTitle();
      box->done(0);
    });
    window_.OnExportLinks();
    ASSERT_TRUE(ExportEnded(window_));
    // The warning box appears only after the export has ended, so the wait for the box comes after
    // ExportEnded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.acted(); }, kDeadlineMs));
  }

  EXPECT_EQ(title, QStringLiteral("导出下载链接"));
  EXPECT_EQ(shown, QString::fromStdString("无法写入 " + collected_.string() + "：是一个目录"));
  // The write that failed does not stop the other file from being written.
  EXPECT_EQ(ReadFileBytes(uncollected_.string()), "\r\n10.1000/a");
}

}  // namespace
