// The window's parts on their own, without a window, where that shows what
// the window's tests cannot: calls held while the rows are held again and
// again, and an undo refused while an export's thread reads the rows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "app/batch/settings.h"
#include "app/window/list_edits.h"
#include "app/window/window_export.h"
#include "app/window/window_list.h"
#include "deadline.h"
#include "temp_folder.h"

namespace {

class WindowPartsTest : public ::testing::Test {
 protected:
  QStatusBar statusBar_;
  QLabel warning_;
  WindowList list_{&statusBar_, &warning_, {.jobUnderWay = [] { return false; }, .changed = [] {}}};
};

// Calls posted while the rows are held run once the hold ends, in the order
// posted; one that holds the rows again (as an export it starts would) makes
// the calls after it wait for that hold too. A call whose receiver is gone
// is dropped.
TEST_F(WindowPartsTest, CallsPostedWhileTheRowsAreHeldRunInOrderAfterEveryHold) {
  std::vector<std::string> ran;
  list_.HoldList();
  list_.Post(&list_, [&] {
    ran.push_back("a");
    list_.HoldList();
  });
  list_.Post(&list_, [&] { ran.push_back("b"); });
  list_.Post(&list_, [&] { ran.push_back("c"); });
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(ran.empty()) << "a call ran while the rows were held";
  EXPECT_FALSE(list_.Editable());

  list_.ReleaseList();
  EXPECT_EQ(ran, std::vector<std::string>{"a"}) << "calls ran inside the hold the call before them began";
  list_.ReleaseList();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(list_.Editable());

  {
    QObject gone;
    list_.Post(&gone, [&] { ran.push_back("gone"); });
  }
  list_.Post(&list_, [&] { ran.push_back("d"); });
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Undo puts rows back between the others: not while an export's thread
// reads them in place. Refused then, it is still there once the export
// has ended.
TEST_F(WindowPartsTest, UndoWaitsUntilNoExportReadsTheRows) {
  constexpr int kRows = 200'000;
  TextList dois;
  for (int i = 0; i < kRows; ++i) dois.push_back("10.1000/r" + std::to_string(i));
  list_.Append(std::move(dois), {});
  TempFolder folder;
  ASSERT_TRUE(SaveExportFolder(""));  // no folder chosen: the program's, this one
  const WindowDialogs noQuestions;
  ListEdits edits(list_, &statusBar_, nullptr, [] {});
  WindowExport exports(list_, &statusBar_, nullptr, noQuestions, [] {});
  exports.SetProgramFolder(folder.path().string());

  edits.OnDeleteSelectedRows({0});
  ASSERT_TRUE(edits.canUndo());
  bool exportingAtUndo = false;
  QTimer::singleShot(0, [&] {
    exportingAtUndo = exports.exporting();
    edits.OnUndoRemoval();
  });
  exports.OnExportLinks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !exports.exporting(); }, kDeadlineMs));
  ASSERT_TRUE(exportingAtUndo) << "the export had ended before the undo";
  EXPECT_EQ(GetRowCount(list_.model()), kRows - 1) << "rows put back while the export read them";

  ASSERT_TRUE(edits.canUndo());
  edits.OnUndoRemoval();
  EXPECT_EQ(GetRowCount(list_.model()), kRows);
  EXPECT_EQ(GetCellText(list_.model(), 0, 0), "10.1000/r0");
}

}  // namespace
