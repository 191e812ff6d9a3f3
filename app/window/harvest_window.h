// The harvest window: the report list of DOIs and links, its pop-up menu,
// the drop target that feeds it, the mirror setting and the run's status.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/window/about_box.h"
#include "gui/harvest_model.h"
#include "gui/window.h"
#include "engine/intake_queue.h"
#include "engine/job.h"
#include "listfile/list_restore.h"
#include "listfile/list_store.h"

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class QString;
class QTimer;
class QTableView;
class QComboBox;
class QToolBar;
class RowFilterModel;
class RowDetails;
class StatusPanel;

class HarvestWindow final : public QWidget {
 public:
  // Builds the window and its units; nothing is shown yet (LoadStartWindow).
  explicit HarvestWindow(QWidget* parent = nullptr);
  // Waits for the run under way, cancelled by the close, to end.
  ~HarvestWindow() override;

  // Binds the drop target to this window, list included.
  void OnWindowCreated();
  // Pops the menu up at the mouse pointer.
  void OnListRightClick();
  // Intake of one dropped file (domain/intake.h), read on a thread of its
  // own while the window stays live; its rows are appended in batches, after
  // those of the files dropped before it. A file that is no list or cannot
  // be read adds no rows and is named, with the reason, in the status bar.
  void OnFileDropped(const Text& path);
  // True while dropped files are still being taken in.
  bool takingIn() const { return pendingIntakes_ > 0; }
  // Starts a job (engine/job.h) that asks the mirror for the page of every
  // row there is now, on a thread of its own, and returns; the rows' changes
  // and the status come back to this thread as queued updates. Asks for the
  // mirror first when none is set; does nothing while a job is under way.
  // On a list with results it asks once, non-modal: "继续未完成的 N 行"
  // (OnContinueUnfinished's rows), "全部重新采集" or "取消".
  void OnCollectLinks();
  // The same over only the rows whose link cell is empty now, in order; the
  // status bar counts only them.
  void OnCollectMissingLinks();
  // 采链接 with each row's PDF fetched right after its page gave a link, into
  // the folder asked for as 下载 PDF… asks it.
  void OnCollectAndDownload();
  // Cancels the job under way: its request in flight is aborted and its
  // wait ends at once.
  void OnStopCollecting();
  // Writes both result files (engine/export.h) into the export folder: the
  // one chosen with OnExportTo once there is one, else the program's folder
  // when a file can be made there, else the folder the user is asked for
  // now, which is remembered. The files are written on a thread of their
  // own while the window stays live (the status bar says so; the rows keep
  // still until it is done, changes coming meanwhile wait); a second export
  // is refused while one runs. Files that cannot be written are named, with
  // the reason, in a warning box; a cancelled question exports nothing. The
  // status bar tells what was exported where:
  //   已导出：采集到 2 条，没采集到 1 条 → /home/me/Documents
  void OnExportLinks();
  // An export is being written.
  bool exporting() const { return exportThread_.joinable(); }
  // Asks for the folder (showing the one used last, kept in the settings)
  // and starts a job that fetches the PDF of every row with a link into it;
  // each file's outcome comes back as a queued update. Does nothing while a
  // job is under way, or when the user cancels the dialog.
  void OnDownloadPdfs();
  // Ends the download under way: the transfer is aborted and leaves no file.
  void OnStopDownloading();
  // Asks for the export folder (starting at the current one, else the
  // documents folder), remembers it and exports there.
  void OnExportTo();
  // Opens the export folder in the desktop's file manager.
  void OnOpenExportFolder();

  // The 文件 menu. While a run is under way only opening and pasting, which
  // append rows the run does not visit, are offered.
  // Asks for DOI files (several at once) and takes each in as a drop, in
  // the order chosen.
  void OnOpenFiles();
  // Takes the clipboard's text in as a dropped file's bytes.
  void OnPasteDois();
  // 导入参考文献…: asks for files of any form (BibTeX, RIS, CSV, a
  // reference list) and appends one row per DOI found in them, in order,
  // each once among all the files chosen (one DoiImport,
  // domain/doi_import.h).
  void OnImportReferences();
  // 从剪贴板提取 DOI (Ctrl+Shift+V): the same over the clipboard's text.
  void OnExtractFromClipboard();
  // Removes the selected rows.
  void OnDeleteSelectedRows();
  // Removes every row whose DOI equals an earlier row's, byte for byte.
  void OnRemoveDuplicateRows();
  // Removes every row, after asking when there are rows; the answer comes
  // back through the event loop (the question is opened, not exec()'d).
  void OnClearList();
  // 撤销删除 (Ctrl+Z): puts back the rows the last 删除选中行, 删除重复行 or
  // 清空列表 removed, at their places, in the list and its file. One level.
  void OnUndoRemoval();
  // Puts the selected rows on the clipboard, one "DOI<TAB>link" line each,
  // in list order.
  void OnCopyRows();

  // How the window asks for files and folders; the file dialogs by default,
  // opened (not exec()'d), each calling its answer once it is given.
  using FilesAnswer = std::function<void(const QStringList&)>;
  using FolderAnswer = std::function<void(const QString&)>;
  struct Dialogs {
    // The files to open, in the order chosen; empty when cancelled.
    std::function<void(FilesAnswer)> openFiles = {};
    // A folder to export into, the dialog starting at start; "" when
    // cancelled.
    std::function<void(const QString& start, FolderAnswer)> exportFolder = {};
    // A folder to download the PDFs into, the same way.
    std::function<void(const QString& start, FolderAnswer)> downloadFolder = {};
  };
  void SetDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }
  // The program's own folder (RunDirectory by default), where the files go
  // when it can be written and no export folder was chosen.
  void SetProgramFolder(Text folder) { programFolder_ = std::move(folder); }
  // Asks for the mirror host, showing the current one; a valid answer is
  // saved and used from then on, and set runs. An answer that is no host is
  // refused with a warning and asked again; a cancel ends it.
  void OnSetMirror(std::function<void()> set = {});
  // 代理…: the proxy dialog (app/proxy_dialog.h); the choice is saved and used
  // by the next job.
  void OnSetProxy();
  // The proxy the next job goes through.
  const ProxySetting& proxy() const { return proxy_; }

  // Keeps the list in dataFolder/doi-harvest.sqlite3 from now on
  // (listfile/list_store.h): restores the rows it holds (results included),
  // and writes every later change through, off this thread; each row's
  // result is committed before the job's next request. The file is opened
  // and read on a thread of its own (listfile/list_restore.h): the rows
  // arrive in batches while the window is already shown, the status bar
  // counting them ("正在读取列表… 120000 / 1000000 行"); until the last is in,
  // the commands that need the whole list are disabled and rows taken in
  // meanwhile wait, to come after the restored ones. A file that is corrupt, damaged or of a newer version is moved
  // aside and the list starts empty; a file that cannot be read leaves the
  // window working in memory; one that can be read but not written is shown
  // with a lasting warning. All are told in the status bar. false, and no
  // file used, when another process holds the folder's store: *heldBy and
  // *holder (when given) say which (its pid, and kWindowHolder or
  // kCollectHolder). Called once, before any row is taken in.
  bool OpenListFile(const std::string& dataFolder, long* heldBy = nullptr, std::string* holder = nullptr);
  // The list file's rows are still being read.
  bool restoring() const { return restore_ != nullptr; }
  // Files a second start of the program handed over: taken in as drops, and
  // the window comes to the front.
  void TakeFilesFromAnotherStart(const std::vector<std::string>& files);
  // The warning kept in the status bar while the list file cannot be
  // written; "" when there is none.
  QString ListFileWarning() const;

  // The --mirror option of the command line; it beats the environment
  // variable and the saved setting.
  void SetMirrorOption(std::optional<std::string> host) { mirrorOption_ = std::move(host); }
  // The mirror setting in force now (hosts comma-separated); "" when none
  // is set.
  Text MirrorHost() const;
  // How the jobs of this window reach the mirror and keep time (tests
  // record the waits); the real ones by default.
  void SetRunSeams(JobSeams seams) { seams_ = std::move(seams); }
  // A job that asks pages, or one that fetches files, is under way.
  bool running() const { return job_ != nullptr && jobPages_; }
  bool downloading() const { return job_ != nullptr && jobFiles_; }
  // Rows or files done out of the total while a job is under way; hidden
  // otherwise.
  QProgressBar* progressBar() const { return progressBar_; }

  HarvestTableModel& list() { return 超级列表框1; }
  QTableView* listView() const { return 超级列表框1View; }
  QMenu* menu() const { return 菜单; }
  QMenu* fileMenu() const { return fileMenu_; }
  QMenuBar* menuBar() const { return menuBar_; }
  QStatusBar* statusBar() const { return statusBar_; }
  // The question open while a job holds; null when none is.
  QMessageBox* holdQuestion() const { return holdBox_; }

  // Around the original's window: the 采集 menu and the tool bar with the
  // main commands, the permanent status part, the keys
  // (app/window_commands.cpp).
  QMenu* jobMenu() const { return jobMenu_; }
  QToolBar* toolBar() const { return toolBar_; }
  StatusPanel* statusPanel() const { return statusPanel_; }
  // The filter above the list (全部, 找到链接, … in kRowFilters' order).
  QComboBox* filterBox() const { return filterBox_; }
  // Stops the job under way, pages or files (Esc).
  QAction* stopAction() const { return stopAnyAction_; }
  // Puts back the size, position, column widths and header state saved at
  // the last close; the first start keeps the original's. Called before the
  // window is shown.
  void RestoreLayout();
  // 继续未完成的: a job over the rows whose page has no definite answer
  // (engine/plan.h), and with the last job's download on, the files still
  // missing; the status bar says so when there are none.
  void OnContinueUnfinished();
  // 重采所选行: the selected rows' pages asked again, definite answers
  // included.
  void OnRetrySelectedRows();
  // The details of a row in a non-modal dialog of its own (one per row),
  // which follows the row's updates (app/row_details.h).
  RowDetails* OpenRowDetails(int row);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Runs f on this window's thread, after every update posted before it,
  // and after the list is free again when it is held.
  template <typename F>
  void Post(F f);
  // While the list is held (being restored, or read by the export's
  // thread), the calls posted to this window wait, in order, and no edit
  // changes the rows; ReleaseList runs the calls once the last hold ends.
  void HoldList();
  void ReleaseList();
  bool ListHeld() const { return listHolds_ > 0; }
  void WhenListFree(std::function<void()> call);
  // The restore's events, on this thread.
  void RestoreOpened(std::int64_t rows, std::vector<HarvestRow>&& room);
  void RestoreBatch(std::vector<HarvestRow>&& rows);
  void RestoreEnded(RestoredList&& end);
  // The export's end, on this thread.
  void ExportEnded(const Text& folder, const TextList& failures, int collected, int rows);
  // A job over rows: their pages (pages), their files into folder (files).
  // Asks for the mirror first when pages are asked.
  void StartJob(const std::vector<int>& rows, bool pages, bool files, const std::string& folder = {},
                ResumeMode mode = ResumeMode::kFresh);
  // The folder to download into, asked for (starting at the last one), then
  // given to chosen; not when cancelled or not usable (the status bar says
  // why).
  void AskDownloadFolder(std::function<void(const std::string& folder)> chosen);
  void ShowProgress(const JobProgress& progress);
  // Shows or clears the list file's warning.
  void ListFileWritten(const std::string& error);
  // Each write's report, on this thread: the first write that succeeds
  // after one failed brings the whole list into the file again (after the
  // job under way).
  void ListFileReport(const std::string& error);
  // Writes the whole list in place of the file's rows.
  void ResyncListFile();
  // The rows the selection covers, ascending.
  std::vector<int> SelectedRows() const;
  // The clipboard's text taken in: as a list, or the DOIs found in it.
  void TakeInClipboard(bool extract);
  // Removes rows from the list and from its file.
  void RemoveRows(const std::vector<int>& ascendingRows);
  // Offers or withdraws what a job must not meet.
  void EnableListEdits(bool enabled);
  // The folder the files go to without asking; nullopt when the user must
  // be asked.
  std::optional<Text> KnownExportFolder() const;
  // Asks for the export folder, remembers it and exports there; why, when
  // given, tells why the question came again (the status bar's text on a
  // cancel).
  void AskExportFolder(const QString& why = {});
  // The mirror question showing shown (app/harvest_window.cpp OnSetMirror).
  void AskMirror(const QString& shown, std::function<void()> set);
  void ExportInto(const Text& folder);
  void ShowWaiting(std::int64_t row, const Text& host, int secondsLeft);
  void RowAnswered(std::int64_t row, const HarvestRow& result, const JobProgress& progress);
  void FileAnswered(std::int64_t row, const HarvestRow& result, const JobProgress& progress);
  void AskHold(const Text& question);
  void JobEnded(const JobSummary& summary, const JobProgress& progress);
  void IntakeFinished(const IntakeSource& source, const std::string& error);
  // Both menu items that start work follow whether any work is under way.
  void EnableStarts();
  void ShowRowCount();

  // app/window_commands.cpp
  void BuildCommands();
  // Keeps the size, position and header for the next start (at close).
  void SaveLayout();
  std::vector<int> AllRowsOfList() const;
  // The folders the 关于 box names.
  AboutFolders FoldersInUse() const;
  // A view's index as the list's row, and back: the view shows the list
  // itself, or the filter over it.
  int ListRow(const QModelIndex& viewIndex) const;
  QModelIndex ViewIndex(int row, int column = 0) const;
  void ShowFilter(int choice);
  // The idle estimate, or the job's glance (every second while it runs).
  void UpdateStatusPanel();
  // Scrolls to the row being worked on, unless the user scrolled the list
  // in the last 10 seconds.
  void FollowRow(int row);
  // The rows a 继续 job works: those PlanRow gives work for.
  std::vector<int> UnfinishedRows(bool download) const;
  // How a job over rows that already have results starts: asks once when
  // some rows have results, else starts at once.
  void StartOrAskToContinue(bool download, const std::string& folder);

  HarvestTableModel 超级列表框1;
  QTableView* 超级列表框1View;
  QMenu* 菜单;
  DropTarget 拖放对象1;
  QAction* collectAction_;
  QAction* exportAction_;
  QAction* collectMissingAction_;
  QAction* stopAction_;
  QAction* downloadAction_;
  QAction* collectAndDownloadAction_;
  QAction* stopDownloadAction_;
  QProgressBar* progressBar_;
  QMenuBar* menuBar_;
  QMenu* fileMenu_;
  // Offered only while no job is under way.
  std::vector<QAction*> listEdits_;
  QStatusBar* statusBar_;
  std::optional<std::string> mirrorOption_;
  JobSeams seams_;
  // The job under way, and whether it asks pages, fetches files or both.
  std::unique_ptr<Job> job_;
  bool jobPages_ = false;
  bool jobFiles_ = false;
  std::unique_ptr<ListStore> listFile_;
  // Whether the intake copies its lines for the list file: read on the
  // intake's thread, while the file may still be opening.
  std::atomic<bool> keepsListFile_{false};
  // The list file being opened and read, and how many rows it holds.
  std::unique_ptr<ListRestore> restore_;
  std::int64_t restoreTotal_ = 0;
  // The export being written; it reads the rows in place.
  std::thread exportThread_;
  int listHolds_ = 0;
  std::vector<std::function<void()>> heldCalls_;
  Dialogs dialogs_;
  Text programFolder_;
  // The last folder exported into.
  std::optional<Text> lastExportFolder_;
  // A write of the list file failed and none has succeeded since.
  bool listFileFailing_ = false;
  // The list file is to be written whole again once the job has ended.
  bool resyncDue_ = false;
  QLabel* listFileWarning_;
  QPointer<QMessageBox> holdBox_;
  int pendingIntakes_ = 0;
  // Rows taken in, those of them whose line holds no DOI or more than one,
  // and what the lists' lines met, since the last intake message.
  std::size_t intakeRows_ = 0;
  std::size_t intakeNotDoi_ = 0;
  std::size_t intakeManyDois_ = 0;
  ListNotes intakeNotes_;
  QStringList intakeFailures_;
  // Last: its thread posts to this window and ends before the rest goes.
  std::unique_ptr<IntakeQueue> intake_;
  bool closing_ = false;

  QMenu* jobMenu_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QComboBox* filterBox_ = nullptr;
  // app/window_undo.cpp: the rows the last removal took, with their places
  // (ascending), or the whole list a clear took.
  void KeepForUndo(const std::vector<int>& ascendingRows);
  void KeepClearedForUndo();
  std::vector<std::pair<int, HarvestRow>> removed_;
  QAction* undoAction_ = nullptr;
  RowFilterModel* filterModel_ = nullptr;
  StatusPanel* statusPanel_ = nullptr;
  QTimer* statusTimer_ = nullptr;
  QAction* stopAnyAction_ = nullptr;
  QAction* continueAction_ = nullptr;
  QAction* retrySelectedAction_ = nullptr;
  // How the job under way treats rows with results.
  ResumeMode jobMode_ = ResumeMode::kFresh;
  // The last job fetched files (继续 continues it the same way), into this folder.
  bool lastJobFiles_ = false;
  std::string lastJobFolder_;
  // When the user last scrolled the list by hand; programmatic scrolls don't count.
  std::chrono::steady_clock::time_point userScrolledAt_{};
  bool followingRow_ = false;
  // The details dialogs open, at most one per row.
  std::vector<QPointer<RowDetails>> details_;
  // The list file's path; "" when the list is kept in memory only.
  std::string listFilePath_;
  // The proxy of this session's jobs: the saved one, or the one set in 代理…
  // (its password kept here even when not saved).
  ProxySetting proxy_;
};

template <typename F>
void HarvestWindow::Post(F f) {
  // Queued to this object: calls from the job's thread arrive in the order
  // they were made, and are dropped if the window is gone.
  QMetaObject::invokeMethod(
      this, [this, f = std::move(f)]() mutable { WhenListFree(std::move(f)); }, Qt::QueuedConnection);
}
