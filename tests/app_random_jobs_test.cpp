// A random run of the window's commands against a stand-in mirror whose
// answers are drawn at random, checking after every step that the window
// shows what the list file holds and that no row's result got worse. The
// seed is printed; DOI_HARVEST_SEED repeats a run.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <QAbstractButton>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/batch/settings.h"
#include "app/window/harvest_window.h"
#include "collect_recorder.h"
#include "domain/answer.h"
#include "domain/pdf_name.h"
#include "domain/row_cells.h"
#include "listfile/row_store.h"
#include "mirror_server.h"
#include "modal_dialog.h"
#include "text/printable.h"
#include "temp_folder.h"

namespace {

// The list: DOIs, the same DOI in other letter case, a line without one.
const std::vector<std::string> kLines = {"10.1000/r0", "10.1000/r1", "10.1000/r2", "10.1000/r3", "10.1000/r4",
                                         "10.1000/r5", "10.1000/R1", "# a note",   "10.1000/r6", "10.1000/r7"};

std::string Pdf(const std::string& name) { return "%PDF-1.4\n" + name + "\n%%EOF\n"; }

// One answer of the stand-in mirror for a DOI's page and, with a link, its file.
enum class PageAnswer { kLink, kNoButton, kGone, kNetwork, kProxy, kLimit, kHumanCheck };
enum class FileAnswer { kPdf, kHtml };

// The row as the list file holds it, read on a connection of the test's own.
std::vector<HarvestRow> StoredRows(const std::string& file) {
  std::vector<HarvestRow> rows;
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  SQLite::Statement query(db,
                          "SELECT doi, link, outcome, reason, host, time_ms, page_url, final_url, http_status,"
                          " file_url, file_name, file_outcome, file_reason, attempts, last_reason, last_time_ms"
                          " FROM rows ORDER BY pos");
  while (query.executeStep()) {
    std::string texts[16];
    for (int i = 0; i < 16; ++i) texts[i] = query.getColumn(i).getString();
    const StoreRowView view{.doi = texts[0],
                            .link = texts[1],
                            .outcome = query.getColumn(2).getInt(),
                            .reason = texts[3],
                            .host = texts[4],
                            .timeMs = query.getColumn(5).getInt64(),
                            .pageUrl = texts[6],
                            .finalUrl = texts[7],
                            .httpStatus = query.getColumn(8).getInt(),
                            .fileUrl = texts[9],
                            .fileName = texts[10],
                            .fileOutcome = query.getColumn(11).getInt(),
                            .fileReason = texts[12],
                            .attempts = query.getColumn(13).getInt(),
                            .lastReason = texts[14],
                            .lastTimeMs = query.getColumn(15).getInt64()};
    rows.push_back(RowFromStored(view));
  }
  return rows;
}

// What a row had: the check that it got no worse.
struct Kept {
  AnswerRank rank = AnswerRank::kNotAsked;
  bool fileThere = false;
};

class RandomJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QApplication::setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(SaveMirror(""));
    ASSERT_TRUE(std::filesystem::create_directories(PdfFolder()));
    const char* given = std::getenv("DOI_HARVEST_SEED");
    seed_ = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    random_.seed(seed_);
  }

  std::string DataFolder() const { return folder_.Path("data"); }
  // The job's folder; its PDFs go into JobFolder()/pdf.
  std::string JobFolder() const { return folder_.Path("job"); }
  std::string PdfFolder() const { return JobFolder() + "/pdf"; }
  std::string ListFile() const { return DataFolder() + "/" + std::string(kListFileName); }

  void Start() {
    window_ = std::make_unique<HarvestWindow>();
    window_->SetRunSeams({.clock = pauses_.Clock()});
    window_->SetMirrorOption(mirror_.host());
    window_->SetDialogs({.downloadFolder = [this](const QString&, const HarvestWindow::FolderAnswer& done) {
      done(QString::fromStdString(JobFolder()));
    }});
    ASSERT_TRUE(window_->OpenListFile(DataFolder()));
    LoadStartWindow(window_.get(), [this] { window_->OnWindowCreated(); });
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->restoring(); }, 60000)) << "the restore did not end";
  }

  int Draw(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Every page and file gets a new answer, drawn at random.
  void DrawAnswers() {
    std::map<std::string, MirrorPage> pages;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "r" + std::to_string(i);
      const std::string file = "/files/" + name + ".pdf";
      const auto page = static_cast<PageAnswer>(Draw(7));
      MirrorPage& at = pages["/10.1000/" + name];
      switch (page) {
        case PageAnswer::kLink:
          at.body = DownloadButtonPage(file);
          break;
        case PageAnswer::kNoButton:
          at.body = "<html><body>no button</body></html>";
          break;
        case PageAnswer::kGone:
          at.status = 404;
          break;
        case PageAnswer::kNetwork:
          at = {.body = "<html><body>cut", .cut = true};
          break;
        case PageAnswer::kProxy:
          at.status = 407;
          break;
        case PageAnswer::kLimit:
          at = {.status = 429, .headers = {{"Retry-After", "1"}}};
          break;
        case PageAnswer::kHumanCheck:
          at = {.status = 403, .body = "<div class=\"g-recaptcha\"></div>"};
          break;
      }
      pages[file] = static_cast<FileAnswer>(Draw(2)) == FileAnswer::kPdf
                        ? MirrorPage{.body = Pdf(name)}
                        : MirrorPage{.body = "<html><body>sign in</body></html>"};
    }
    mirror_.SetPages(std::move(pages));
  }

  // The hold question, when five rows in a row failed, answered at random:
  // go on, or stop.
  void AnswerHold() {
    if (QMessageBox* hold = window_->holdQuestion(); hold != nullptr && hold->isVisible()) {
      const QString answer = Draw(2) == 0 ? QStringLiteral("继续采集") : QStringLiteral("停止采集");
      for (QAbstractButton* button : hold->buttons()) {
        if (button->text() == answer) button->click();
      }
    }
  }

  void WaitForJobEnd() {
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
          AnswerHold();
          return !window_->running() && !window_->downloading();
        },
        60000))
        << "the job did not end";
  }

  // 采链接 and, on a list with results, its question answered with the
  // button whose text begins with answer (取消 when that one is off); the
  // job is then under way or none started.
  void StartCollect(const char* answer) {
    window_->OnCollectLinks();
    // Either comes at once: the job, or the question.
    (void)QTest::qWaitFor([this] { return window_->running() || QApplication::activeModalWidget() != nullptr; }, 5000);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    QAbstractButton* chosen = nullptr;
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      if (button->text().startsWith(QString::fromUtf8(answer)) && button->isEnabled()) chosen = button;
      if (button->text() == QStringLiteral("取消")) cancel = button;
    }
    (chosen != nullptr ? chosen : cancel)->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
  }

  void Collect(const char* answer) {
    StartCollect(answer);
    WaitForJobEnd();
  }

  void SelectRandomRows() {
    QItemSelectionModel* selection = window_->listView()->selectionModel();
    selection->clearSelection();
    const int rows = GetRowCount(window_->list());
    for (int row = 0; row < rows; ++row) {
      if (Draw(3) == 0) {
        selection->select(window_->listView()->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    }
  }

  // Runs one command drawn at random; its name, for the trace.
  std::string Step() {
    DrawAnswers();
    switch (Draw(11)) {
      case 0:
        Collect("继续未完成的");
        return "采链接（继续未完成的）";
      case 1:
        Collect("全部重新采集");
        return "采链接（全部重新采集）";
      case 2:
        window_->OnContinueUnfinished();
        WaitForJobEnd();
        return "继续未完成的";
      case 3:
        SelectRandomRows();
        window_->OnRetrySelectedRows();
        WaitForJobEnd();
        return "重采所选行";
      case 4:
        window_->OnCollectMissingLinks();
        WaitForJobEnd();
        return "采未采集到的";
      case 5:
        window_->OnDownloadPdfs();
        WaitForJobEnd();
        return "下载 PDF";
      case 6:
        window_->OnCollectAndDownload();
        WaitForJobEnd();
        return "采链接并下载 PDF";
      case 7: {
        // A job stopped while a request is held (when that row is still there).
        const std::string held = "/10.1000/r" + std::to_string(Draw(8));
        mirror_.Hold(held);
        StartCollect("全部重新采集");
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
              AnswerHold();
              return mirror_.Holding() || !window_->running();
            },
            30000));
        if (window_->running()) window_->OnStopCollecting();
        mirror_.Release();
        WaitForJobEnd();
        return "停止（" + held + "）";
      }
      case 8: {
        SelectRandomRows();
        std::vector<int> gone;
        for (const QModelIndex& index : window_->listView()->selectionModel()->selectedRows()) gone.push_back(index.row());
        if (gone.empty()) return "删除（没有选中的行）";
        std::sort(gone.begin(), gone.end());
        // Kept as the window keeps them: ascending, at their places.
        lastRemoved_.clear();
        for (const int row : gone) lastRemoved_.emplace_back(row, kept_[static_cast<std::size_t>(row)]);
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) kept_.erase(kept_.begin() + *it);
        window_->OnDeleteSelectedRows();
        return "删除 " + std::to_string(gone.size()) + " 行";
      }
      case 9: {
        for (const auto& [place, kept] : lastRemoved_) {
          kept_.insert(kept_.begin() + std::min<std::ptrdiff_t>(place, static_cast<std::ptrdiff_t>(kept_.size())), kept);
        }
        window_->OnUndoRemoval();
        lastRemoved_.clear();
        return "撤销删除";
      }
      default:
        // The undo of a removal does not outlive the window.
        lastRemoved_.clear();
        window_.reset();
        Start();
        return "重新启动";
    }
  }

  // The window's rows equal the list file's, cell for cell, and none shows
  // a page still being asked.
  void ExpectShownAsStored(const std::string& step) {
    SCOPED_TRACE(step);
    HarvestTableModel& model = window_->list();
    std::vector<HarvestRow> stored;
    const bool same = QTest::qWaitFor(
        [&] {
          stored = StoredRows(ListFile());
          if (stored.size() != static_cast<std::size_t>(GetRowCount(model))) return false;
          for (std::size_t i = 0; i < stored.size(); ++i) {
            for (int column = 0; column < kRowColumnCount; ++column) {
              if (RowCellText(stored[i], column, false) != RowCellText(model.list().rows[i], column, false)) return false;
            }
          }
          return true;
        },
        10000);
    ASSERT_TRUE(same) << "the window and its list file differ";
    for (int row = 0; row < GetRowCount(model); ++row) {
      EXPECT_FALSE(model.IsFetching(row)) << row;
      for (int column = 0; column < kRowColumnCount; ++column) {
        EXPECT_EQ(model.data(model.index(row, column)).toString().toStdString(),
                  ShownText(RowCellText(stored[static_cast<std::size_t>(row)], column, false)))
            << "row " << row << " column " << column;
      }
      EXPECT_NE(stored[static_cast<std::size_t>(row)].link(), kFetchingStatus);
    }
  }

  // No row ranks lower than it did, and a PDF saved whole stays its file
  // while it is on the disk.
  void ExpectNoneWorse(const std::string& step) {
    SCOPED_TRACE(step);
    const std::vector<HarvestRow>& rows = window_->list().list().rows;
    ASSERT_EQ(rows.size(), kept_.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const HarvestRow& row = rows[i];
      EXPECT_GE(RankOfRow(row), kept_[i].rank) << "row " << i << ": " << RowDescription(row);
      const bool onDisk = !row.file().name.empty() && HoldsPdf(PdfFolder() + "/" + row.file().name);
      if (kept_[i].fileThere && onDisk) {
        EXPECT_TRUE(FileIsThere(row.file().kind)) << "row " << i << ": " << row.file().reason;
      }
      kept_[i] = {.rank = RankOfRow(row), .fileThere = FileIsThere(row.file().kind) && onDisk};
    }
  }

  TempFolder folder_;
  MirrorServer mirror_{{}};
  PauseRecorder pauses_;
  std::unique_ptr<HarvestWindow> window_;
  unsigned seed_ = 0;
  std::mt19937 random_;
  std::vector<Kept> kept_;
  // The rows the last removal took, at their places, while its undo stands.
  std::vector<std::pair<int, Kept>> lastRemoved_;
};

TEST_F(RandomJobsTest, TheWindowShowsItsListFileAndNoResultGetsWorse) {
  SCOPED_TRACE("seed " + std::to_string(seed_) + " (DOI_HARVEST_SEED repeats it)");
  std::cerr << "seed " << seed_ << "\n";
  Start();
  std::string lines;
  for (const std::string& line : kLines) lines += line + "\r\n";
  window_->OnFileDropped(folder_.Write("dois.txt", lines));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->takingIn(); }, 30000));
  kept_.assign(kLines.size(), {});
  constexpr int kSteps = 40;
  for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) {
    const std::string name = "step " + std::to_string(step) + ": " + Step();
    mirror_.Release();
    if (HasFatalFailure()) break;
    ExpectShownAsStored(name);
    ExpectNoneWorse(name);
  }
}

}  // namespace
