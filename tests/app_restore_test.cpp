// The window's work off its thread at scale: a long list file restored while
// the window is already shown, a restore cut short by closing the window,
// and the export written while the window stays live.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/window/harvest_window.h"
#include "app/batch/settings.h"
#include "engine/export.h"
#include "domain/report.h"
#include "listfile/row_store.h"
#include "long_check_file.h"
#include "deadline.h"
#include "modal_dialog.h"
#include "runtime/files.h"
#include "store/store.h"
#include "store/whole_file_check.h"
#include "stored_rows.h"
#include "temp_folder.h"
#include "window_waits.h"

namespace {

namespace fs = std::filesystem;

// Row i of the saved lists: every third one with every column set.
StoreRow SavedRow(int i) {
  StoreRow row{.doi = "10.1000/r" + std::to_string(i)};
  if (i % 3 == 0) {
    row.result = {.link = "https://files.example/" + std::to_string(i) + ".pdf",
                  .outcome = static_cast<int>(OutcomeKind::kFound),
                  .reason = "找到链接",
                  .host = "127.0.0.1:8080",
                  .timeMs = 1'700'000'000'000 + i,
                  .pageUrl = "http://127.0.0.1:8080/10.1000/r" + std::to_string(i),
                  .finalUrl = "http://127.0.0.1:8080/p/" + std::to_string(i),
                  .httpStatus = 200};
    row.file = {.outcome = static_cast<int>(FileKind::kSaved),
                .reason = "已保存",
                .name = "10.1000_r" + std::to_string(i) + ".pdf",
                .url = row.result.link};
  }
  return row;
}

// A list file of `rows` saved rows in folder.
void SaveList(const std::string& folder, int rows) {
  StoreOpening opening = OpenStore(JoinPath(folder, kListFileName));
  ASSERT_TRUE(opening.store) << opening.error;
  std::vector<StoreRow> saved;
  for (int i = 0; i < rows; ++i) saved.push_back(SavedRow(i));
  std::string error;
  ASSERT_TRUE(opening.store->ReplaceRows(saved, &error)) << error;
}

// Every column of every row of the window, in the stored form.
std::vector<StoreRow> WindowRows(HarvestWindow& window) {
  std::vector<StoreRow> rows;
  for (const HarvestRow& row : window.list().list().rows) rows.push_back(StoredFormOf(row));
  return rows;
}

bool SameRow(const StoreRow& a, const StoreRow& b) {
  return a.doi == b.doi && a.result.link == b.result.link && a.result.outcome == b.result.outcome &&
         a.result.reason == b.result.reason && a.result.host == b.result.host && a.result.timeMs == b.result.timeMs &&
         a.result.pageUrl == b.result.pageUrl && a.result.finalUrl == b.result.finalUrl &&
         a.result.httpStatus == b.result.httpStatus && a.file.outcome == b.file.outcome &&
         a.file.reason == b.file.reason && a.file.name == b.file.name && a.file.url == b.file.url;
}

// The rows inserted into the window's list, as [first, last] ranges.
struct Insertions {
  explicit Insertions(HarvestWindow& window) {
    QObject::connect(&window.list(), &QAbstractItemModel::rowsInserted, &context,
                     [this](const QModelIndex&, int first, int last) { ranges.emplace_back(first, last); });
  }
  QObject context;
  std::vector<std::pair<int, int>> ranges;
};

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { QApplication::setQuitOnLastWindowClosed(false); }
  std::string DataFolder() const { return folder_.Path("data"); }
  TempFolder folder_;
};

// The window is up and usable while the rows come; they all arrive, in
// order, every column as saved, and the status bar counts them. A file
// dropped meanwhile comes after them, in the window and in the file.
TEST_F(RestoreTest, WindowShowsFirstAndTheRowsArriveInOrder) {
  constexpr int kRows = 100'000;
  SaveList(DataFolder(), kRows);
  const std::string dropped = folder_.Write("more.txt", "10.1000/new1\r\n10.1000/new2");
  std::vector<QString> messages;
  {
    HarvestWindow window;
    Insertions inserted(window);
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged,
                     [&](const QString& message) { messages.push_back(message); });
    ASSERT_TRUE(window.OpenListFile(DataFolder()));
    LoadStartWindow(&window, [&] { window.OnWindowCreated(); });
    window.OnFileDropped(dropped);
    // Shown before any row is in; the work over the whole list waits.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.restoring());
    EXPECT_EQ(GetRowCount(window.list()), 0);
    const QList<QAction*> items = window.menu()->actions();
    for (int item : {0, 1, 2, 3, 4}) EXPECT_FALSE(items[item]->isEnabled()) << items[item]->text().toStdString();
    EXPECT_FALSE(window.stopAction()->isEnabled()) << "nothing to stop while the list is read";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.restoring() && !window.takingIn(); }, kDeadlineMs));
    for (int item : {0, 1, 2, 3, 4}) EXPECT_TRUE(items[item]->isEnabled()) << items[item]->text().toStdString();

    const std::vector<StoreRow> rows = WindowRows(window);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows + 2));
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(SameRow(rows[static_cast<std::size_t>(i)], SavedRow(i))) << "row " << i;
    EXPECT_EQ(rows[kRows].doi, "10.1000/new1");
    EXPECT_EQ(rows[kRows + 1].doi, "10.1000/new2");

    // In batches, each after the one before, none past its size.
    ASSERT_GT(inserted.ranges.size(), 2u);
    int next = 0;
    for (const auto& [first, last] : inserted.ranges) {
      EXPECT_EQ(first, next);
      EXPECT_LE(static_cast<std::size_t>(last - first + 1), kRestoreBatchRows);
      next = last + 1;
    }
    const QString counting = QStringLiteral("正在读取列表… %1 / %2 行").arg(kRestoreBatchRows).arg(kRows);
    EXPECT_NE(std::find(messages.begin(), messages.end(), counting), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), QStringLiteral("已恢复上次的 %1 行").arg(kRows)),
              messages.end());
  }
  // The dropped rows went to the file after the restored ones.
  StoreOpening opening = OpenStore(JoinPath(DataFolder(), kListFileName));
  ASSERT_TRUE(opening.store) << opening.error;
  std::string error;
  const auto stored = StoredRows(*opening.store, &error);
  ASSERT_TRUE(stored) << error;
  ASSERT_EQ(stored->size(), static_cast<std::size_t>(kRows + 2));
  EXPECT_TRUE(SameRow((*stored)[kRows - 1], SavedRow(kRows - 1)));
  EXPECT_EQ((*stored)[kRows].doi, "10.1000/new1");
  EXPECT_EQ((*stored)[kRows + 1].doi, "10.1000/new2");
}

// Closed while the file is still being checked, or while its rows are
// coming: the window goes at once, the file keeps every row and its lock
// goes with the window.
TEST_F(RestoreTest, ClosingTheWindowStopsTheRestoreAndKeepsTheFile) {
  constexpr int kRows = 200'000;
  SaveList(DataFolder(), kRows);
  for (const bool rowsShown : {false, true}) {
    SCOPED_TRACE(rowsShown ? "rows shown" : "before the first row");
    HarvestWindow window;
    ASSERT_TRUE(window.OpenListFile(DataFolder()));
    LoadStartWindow(&window, [&] { window.OnWindowCreated(); });
    if (rowsShown) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return GetRowCount(window.list()) > 0; }, kDeadlineMs));
      // The restore waits for the window to take each batch: far from done.
      ASSERT_TRUE(window.restoring());
      EXPECT_LT(GetRowCount(window.list()), kRows);
    }
    window.close();
  }
  HarvestWindow again;
  ASSERT_TRUE(OpenAndRestore(again, DataFolder()));
  const std::vector<StoreRow> rows = WindowRows(again);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  for (int i : {0, 1, kRows / 2, kRows - 1}) EXPECT_TRUE(SameRow(rows[static_cast<std::size_t>(i)], SavedRow(i))) << i;
  EXPECT_EQ(again.statusBar()->currentMessage(), QStringLiteral("已恢复上次的 %1 行").arg(kRows));
}

// Closed while a long file is still being checked whole, its rows read, the
// window goes at once: the check is abandoned, not waited out, and the file
// stays as it was, not taken for damaged.
TEST_F(RestoreTest, ClosingTheWindowDoesNotWaitForTheCheckOfALongFile) {
  const std::string path = JoinPath(DataFolder(), kListFileName);
  fs::create_directories(DataFolder());
  MakeLongCheckFile(path, 3'000'000);
  SaveList(DataFolder(), 2);
  // How long the check of this file takes on this machine, now.
  const auto checkStarted = std::chrono::steady_clock::now();
  {
    WholeFileCheck check(path);
    ASSERT_EQ(check.Wait(), WholeFileCheck::Verdict::kSound) << check.reason();
  }
  const auto checkTime = std::chrono::steady_clock::now() - checkStarted;

  auto window = std::make_unique<HarvestWindow>();
  ASSERT_TRUE(window->OpenListFile(DataFolder()));
  LoadStartWindow(window.get(), [&] { window->OnWindowCreated(); });
  // The two rows are read at once; the check goes on far longer.
  QTest::qWait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(checkTime / 10).count()));
  ASSERT_TRUE(window->restoring());
  const auto closeStarted = std::chrono::steady_clock::now();
  window->close();
  window.reset();
  const auto closeTime = std::chrono::steady_clock::now() - closeStarted;
  // Generous: the close itself takes milliseconds; waiting for the check,
  // most of checkTime.
  EXPECT_LT(closeTime, checkTime / 3) << "closed in "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(closeTime).count()
                                      << " ms; the check takes "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(checkTime).count()
                                      << " ms";

  for (const std::string& name : NamesIn(DataFolder())) {
    EXPECT_FALSE(name.starts_with(std::string(kListFileName) + ".")) << name << " left beside the list file";
  }
  HarvestWindow again;
  ASSERT_TRUE(OpenAndRestore(again, DataFolder()));
  EXPECT_EQ(GetRowCount(again.list()), 2);
}

class ExportWhileLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QApplication::setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(SaveExportFolder(exportFolder_.path().string()));
    LoadStartWindow(&window_, [this] { window_.OnWindowCreated(); });
  }
  void TearDown() override { ASSERT_TRUE(SaveExportFolder("")); }

  // Rows enough that the export takes a while; every other one found.
  void FillList(int rows) {
    TextList dois;
    for (int i = 0; i < rows; ++i) dois.push_back("10.1000/r" + std::to_string(i));
    AppendRows(window_.list(), std::move(dois));
    for (int row = 0; row < rows; row += 2) {
      HarvestRow found(GetCellText(window_.list(), row, 0));
      found.SetLink("https://files.example/" + std::to_string(row) + ".pdf");
      found.SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接", .host = "127.0.0.1:1"});
      window_.list().ReplaceRow(row, std::move(found));
    }
  }

  TempFolder exportFolder_;
  TempFolder other_;
  HarvestWindow window_;
};

// While the files are written the window's loop runs, the status bar says
// so, a second export is refused and rows dropped meanwhile wait; the files
// are the export's bytes, and the dropped rows come after.
TEST_F(ExportWhileLiveTest, TheWindowStaysLiveAndASecondExportIsRefused) {
  constexpr int kRows = 200'000;
  FillList(kRows);
  const std::string dropped = other_.Write("more.txt", "10.1000/late");
  QAction* exportItem = window_.menu()->actions()[1];
  bool loopRanDuringExport = false;
  QString statusDuringExport;
  QString refusal;
  int rowsDuringExport = -1;
  QTimer::singleShot(0, &window_, [&] {
    loopRanDuringExport = window_.exporting();
    statusDuringExport = window_.statusBar()->currentMessage();
    EXPECT_FALSE(exportItem->isEnabled());
    // A second export while one runs is refused and says why.
    window_.OnExportLinks();
    refusal = window_.statusBar()->currentMessage();
    window_.OnFileDropped(dropped);
  });
  // Rows dropped during the export wait for its end: none arrive before.
  QObject::connect(&window_.list(), &QAbstractItemModel::rowsInserted, &window_,
                   [&] { rowsDuringExport = window_.exporting() ? 1 : 0; });
  std::vector<QString> messages;
  QObject::connect(window_.statusBar(), &QStatusBar::messageChanged, &window_,
                   [&](const QString& message) { messages.push_back(message); });
  exportItem->trigger();
  ASSERT_TRUE(ExportEnded(window_));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.takingIn(); }, kDeadlineMs));

  EXPECT_TRUE(loopRanDuringExport);
  EXPECT_EQ(statusDuringExport, QStringLiteral("正在导出到 %1…").arg(QString::fromStdString(exportFolder_.path().string())));
  EXPECT_EQ(refusal, QStringLiteral("正在导出，请等这次导出完成后再导出"));
  EXPECT_EQ(rowsDuringExport, 0);
  EXPECT_TRUE(exportItem->isEnabled());
  ASSERT_EQ(GetRowCount(window_.list()), kRows + 1);
  EXPECT_EQ(GetCellText(window_.list(), kRows, 0), "10.1000/late");

  // The same bytes as the export of those rows, written here and now.
  HarvestList exported = window_.list().list();
  exported.rows.pop_back();
  ASSERT_TRUE(ExportLinks(exported, other_.path().string()).empty());
  for (std::string_view name : {kCollectedFileName, kUncollectedFileName, kReportFileName}) {
    EXPECT_EQ(ReadFileBytes(exportFolder_.Path(std::string(name))), ReadFileBytes(other_.Path(std::string(name))))
        << name;
  }
  // Counted over the rows exported, not those dropped meanwhile.
  const QString done = QStringLiteral("已导出：采集到 %1 条，没采集到 %2 条 → %3")
                           .arg(kRows / 2)
                           .arg(kRows / 2)
                           .arg(QString::fromStdString(exportFolder_.path().string()));
  EXPECT_NE(std::find(messages.begin(), messages.end(), done), messages.end());
}

}  // namespace
