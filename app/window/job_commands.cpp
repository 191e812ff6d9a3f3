/*
 * Turns each menu command into a WindowJob::StartJob call, with its rows chosen when the command
 * runs. The rows come from the list model in one of four ways: every row, rows with an empty link
 * cell, rows whose link cell holds a link, or rows PlanRow still gives work for in continue mode.
 * Commands that download go through AskDownloadFolder first, which opens the folder dialog, saves
 * the answer and checks that the PDF folder can be made and written. Questions are answered later
 * through the event loop, so each answer handler checks job_.underWay() again before it starts
 * anything.
 */
#include "app/window/job_commands.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

#include <optional>
#include <utility>

#include "app/batch/settings.h"
#include "app/window/window_job.h"
#include "app/window/window_list.h"
#include "app/window/window_text.h"
#include "domain/pdf_name.h"
#include "engine/plan.h"
#include "runtime/files.h"

namespace {

// The rows whose link cell is empty, in order: what 采未采集到的 asks.
std::vector<int> RowsWithoutLink(const HarvestList& list) {
  // Column 1 is the link cell: link cells "x", "", "y", "" give {1, 3}.
  std::vector<int> rows;
  for (int row = 0; row < GetRowCount(list); ++row) {
    if (CellText(list, row, 1).empty()) rows.push_back(row);
  }
  return rows;
}

// The rows whose link cell holds a link: what 下载 PDF… fetches.
std::vector<int> RowsWithLink(const HarvestList& list) {
  std::vector<int> rows;
  for (int row = 0; row < GetRowCount(list); ++row) {
    if (HasLink(list.rows[static_cast<std::size_t>(row)])) rows.push_back(row);
  }
  return rows;
}

// A row counts as a result when it has a record and either was visited or has a file. With none,
// StartOrAskToContinue starts at once without asking.
bool HasResults(const HarvestList& list) {
  for (const HarvestRow& row : list.rows) {
    if (row.HasRecord() && (row.kind() != OutcomeKind::kNotVisited || row.file().kind != FileKind::kNone)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// job, list's model and dialogs are held by reference, so they must outlive this object.
JobCommands::JobCommands(WindowJob& job, WindowList& list, QStatusBar* statusBar, QWidget* window,
                         const WindowDialogs& dialogs, std::function<std::string()> exportFolder)
    : job_(job),
      超级列表框1(list.model()),
      statusBar_(statusBar),
      window_(window),
      dialogs_(dialogs),
      exportFolder_(std::move(exportFolder)) {}

// Links only: no download, no folder.
void JobCommands::OnCollectLinks() { StartOrAskToContinue(false, {}); }

void JobCommands::OnCollectMissingLinks() { job_.StartJob(RowsWithoutLink(超级列表框1.list()), true, false); }

void JobCommands::OnCollectAndDownload() {
  // While a job runs, nothing happens and the folder dialog is not opened.
  if (job_.underWay()) return;
  // The rows are chosen when the menu item was, not after the dialogs.
  std::vector<int> rows = AllRowsOfList();
  AskDownloadFolder(
      [this, rows = std::move(rows)](const std::string& folder) { job_.StartJob(rows, true, true, folder); });
}

void JobCommands::OnDownloadPdfs() {
  if (job_.underWay()) return;
  std::vector<int> rows = RowsWithLink(超级列表框1.list());
  AskDownloadFolder(
      [this, rows = std::move(rows)](const std::string& folder) { job_.StartJob(rows, false, true, folder); });
}

// The dialog's start is the saved folder, else exportFolder_() when set, else the documents
// folder. For example, with nothing saved and an export folder that exists, the dialog opens
// there; with a saved "" or a folder that is gone, it opens in documents.
void JobCommands::AskDownloadFolder(std::function<void(const std::string& pdfFolder)> chosen) {
  // The job's files belong together: without a folder of its own yet, the
  // question starts where the lists are exported. A folder gone since
  // starts it in the documents folder instead.
  std::optional<std::string> last = LoadDownloadFolder();
  if (!last && exportFolder_) last = exportFolder_();
  const QString start =
      last && !last->empty() && QDir(FileName(*last)).exists() ? FileName(*last) : UsersDocumentsFolder();
  // Runs when the dialog answers. An empty answer means cancelled. A job may have started while
  // the dialog was open, so that is checked again here.
  dialogs_.downloadFolder(start, [this, chosen = std::move(chosen)](const QString& answer) {
    if (answer.isEmpty() || job_.underWay()) return;
    const Text folder = FileNameBytes(answer);
    // The chosen folder is what gets saved, but the PDFs go to the folder PdfFolderOf derives from
    // it.
    const Text pdfFolder = PdfFolderOf(folder);
    std::string error;
    // A failed save only warns; the download still goes ahead into pdfFolder.
    if (!SaveDownloadFolder(folder, &error)) {
      ShowWarning(window_, QStringLiteral("下载 PDF"), FromUtf8(ConcatTexts(error, "。这次仍下载到 ", pdfFolder, "。")));
    }
    // Refused before the first request, not after hours of them.
    std::string why;
    // mkpath also makes missing parents and succeeds when the folder already exists; only then is
    // writability checked.
    if (!QDir().mkpath(FileName(pdfFolder))) {
      why = "无法建立文件夹";
    } else {
      CheckFolderWritable(pdfFolder, &why);
    }
    if (!why.empty()) {
      statusBar_->showMessage(FromUtf8(ConcatTexts("无法写入文件夹 ", pdfFolder, "：", why)));
      return;
    }
    // Reached only with a folder that exists and passed CheckFolderWritable.
    chosen(pdfFolder);
  });
}

// Every place in order: a list of 3 rows gives {0, 1, 2}.
std::vector<int> JobCommands::AllRowsOfList() const {
  std::vector<int> rows(static_cast<std::size_t>(GetRowCount(超级列表框1)));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  return rows;
}

std::vector<int> JobCommands::UnfinishedRows(bool download) const {
  std::vector<int> rows;
  const HarvestList& list = 超级列表框1.list();
  for (int row = 0; row < GetRowCount(list); ++row) {
    const HarvestRow& at = list.rows[static_cast<std::size_t>(row)];
    // Rows that are not DOIs never count as unfinished and are not planned.
    if (at.kind() == OutcomeKind::kNotDoi) continue;
    const RowPlan plan = PlanRow(at, {.mode = ResumeMode::kContinue, .download = download});
    // A row counts when the continue plan still asks its page, or wants a file that FileStands
    // says is not there.
    if (plan.askPage || (plan.wantsFile && !FileStands(at))) rows.push_back(row);
  }
  return rows;
}

void JobCommands::OnContinueUnfinished() {
  if (job_.underWay()) return;
  // The last job's download flag and folder are reused, so continuing a download job also fetches
  // the files still missing.
  const std::vector<int> rows = UnfinishedRows(job_.lastJobFiles());
  if (rows.empty()) {
    statusBar_->showMessage(QStringLiteral("没有未完成的行"));
    return;
  }
  job_.StartJob(rows, true, job_.lastJobFiles(), job_.lastJobFolder(), ResumeMode::kContinue);
}

void JobCommands::OnRetrySelectedRows(const std::vector<int>& rows) {
  if (job_.underWay()) return;
  if (rows.empty()) {
    statusBar_->showMessage(QStringLiteral("没有选中的行"));
    return;
  }
  job_.StartJob(rows, true, false);
}

void JobCommands::StartOrAskToContinue(bool download, const std::string& folder) {
  if (job_.underWay()) return;
  if (!HasResults(超级列表框1.list())) {
    job_.StartJob(AllRowsOfList(), true, download, folder);
    return;
  }
  // Counted now only for the button's label. The answer handler recomputes the rows, because the
  // list may change while the question is open.
  const std::size_t unfinished = UnfinishedRows(download).size();
  // Opened, not exec()'d; the answer comes back through the event loop.
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("采链接"),
                              QStringLiteral("这个列表已经采集过，有些行已有结果。"), QMessageBox::NoButton, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* goOn = box->addButton(QStringLiteral("继续未完成的 %1 行").arg(unfinished), QMessageBox::AcceptRole);
  QPushButton* again = box->addButton(QStringLiteral("全部重新采集"), QMessageBox::DestructiveRole);
  box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(goOn);
  // With 0 unfinished, 继续 is disabled and 全部重新采集 becomes the default.
  goOn->setEnabled(unfinished > 0);
  if (unfinished == 0) box->setDefaultButton(again);
  // The connection has this as its context. 取消 or closing the box matches neither button, so
  // nothing starts.
  QObject::connect(box, &QMessageBox::finished, this, [this, box, goOn, again, download, folder] {
    if (job_.underWay()) return;
    if (box->clickedButton() == goOn) {
      job_.StartJob(UnfinishedRows(download), true, download, folder, ResumeMode::kContinue);
    } else if (box->clickedButton() == again) {
      job_.StartJob(AllRowsOfList(), true, download, folder);
    }
  });
  box->open();
}
