// The harvest window: the report list of DOIs and links, its pop-up menu,
// the drop target that feeds it, the mirror setting and the run's status.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "gui/harvest_model.h"
#include "gui/window.h"
#include "harvest/collect.h"
#include "harvest/download.h"
#include "harvest/intake_queue.h"
#include "harvest/progress.h"

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLockFile;
class QMenu;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class QTableView;
class StoreThread;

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
  // Intake of one dropped file (harvest/intake.h), read on a thread of its
  // own while the window stays live; its rows are appended in batches, after
  // those of the files dropped before it. A file that is no list or cannot
  // be read adds no rows and is named, with the reason, in the status bar.
  void OnFileDropped(const Text& path);
  // True while dropped files are still being taken in.
  bool takingIn() const { return pendingIntakes_ > 0; }
  // Starts the collection run over the rows there are now (harvest/collect.h)
  // on a thread of its own and returns; the rows' changes and the status
  // come back to this thread as queued updates. Asks for the mirror first
  // when none is set; does nothing while a run is under way.
  void OnCollectLinks();
  // The same run over only the rows whose link cell is empty now, in order;
  // the status bar counts only them.
  void OnCollectMissingLinks();
  // Cancels the run under way: its request in flight is aborted and its
  // pause ends at once.
  void OnStopCollecting();
  // Writes both result files into the program's folder (harvest/export.h);
  // files that cannot be written are named, with the reason, in a warning
  // box.
  void OnExportLinks();
  // Asks for the folder (showing the one used last, kept in the settings)
  // and downloads the PDF of every row with a link into it (DownloadRun) on
  // a thread of its own; each file's outcome comes back as a queued update
  // and goes into the list file. Does nothing while a run or a download is
  // under way, or when the user cancels the dialog.
  void OnDownloadPdfs();
  // Ends the download under way: the transfer is aborted and leaves no file.
  void OnStopDownloading();
  // Asks for the mirror host, showing the current one; a valid answer is
  // saved and used from then on. false when the user cancels.
  bool OnSetMirror();

  // Keeps the list in dataFolder/doi-harvest.sqlite3 from now on: restores
  // the rows it holds (links included) in place of the rows there are, and
  // writes every later change through, off this thread; each row's result is
  // committed before the run's pause. A file that is corrupt or of a newer
  // version is moved aside and the list starts empty; a file that cannot be
  // written leaves the window working in memory. Both are told in the status
  // bar. false, and no file used, when another window holds the folder.
  // Called once, before any row is taken in.
  bool OpenListFile(const std::string& dataFolder);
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
  // How the runs of this window reach the mirror and pause (tests record the
  // pauses); the real ones by default.
  void SetRunSeams(CollectSeams seams) { seams_ = std::move(seams); }
  bool running() const { return run_ != nullptr; }
  bool downloading() const { return download_ != nullptr; }
  // Rows or files done out of the total while a run or a download is under
  // way; hidden otherwise.
  QProgressBar* progressBar() const { return progressBar_; }

  HarvestTableModel& list() { return 超级列表框1; }
  QTableView* listView() const { return 超级列表框1View; }
  QMenu* menu() const { return 菜单; }
  QMenuBar* menuBar() const { return menuBar_; }
  QStatusBar* statusBar() const { return statusBar_; }
  // The question open while a run holds; null when none is.
  QMessageBox* holdQuestion() const { return holdBox_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Runs f on this window's thread, after every update posted before it.
  template <typename F>
  void Post(F f);
  void StartRun(std::optional<std::vector<int>> visit);
  void ShowFetching(int total);
  // Told on the store's thread after each write.
  void ListFileWritten(const std::string& error);
  void ShowWaiting(int row, const Text& host, int secondsLeft);
  void RowDone(const RowResult& result);
  void AskHold(const Text& question);
  void RunEnded(const RunSummary& summary);
  void IntakeFinished(const IntakeSource& source, const std::string& error);
  void StartDownload(const std::string& folder);
  void ShowFileProgress();
  void FileDone(const FileResult& result);
  void DownloadEnded(const DownloadSummary& summary);
  // Both menu items that start work follow whether any work is under way.
  void EnableStarts();
  void ShowRowCount();

  HarvestTableModel 超级列表框1;
  QTableView* 超级列表框1View;
  QMenu* 菜单;
  DropTarget 拖放对象1;
  QAction* collectAction_;
  QAction* collectMissingAction_;
  QAction* stopAction_;
  QAction* downloadAction_;
  QAction* stopDownloadAction_;
  QProgressBar* progressBar_;
  QMenuBar* menuBar_;
  QStatusBar* statusBar_;
  std::optional<std::string> mirrorOption_;
  CollectSeams seams_;
  RunProgress progress_;
  std::unique_ptr<CollectionRun> run_;
  // The download under way and what its status line shows.
  std::unique_ptr<DownloadRun> download_;
  struct FileProgress {
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::time_point fileStarted{};
    int done = 0;
    int total = 0;
    int saved = 0;
    Text name = {};
    std::uint64_t bytes = 0;
  } files_;
  std::unique_ptr<QLockFile> listLock_;
  std::unique_ptr<StoreThread> listFile_;
  // The rows of the file being taken in, on the intake's thread only.
  std::vector<std::string> intakeRows_;
  QLabel* listFileWarning_;
  QPointer<QMessageBox> holdBox_;
  int pendingIntakes_ = 0;
  QStringList intakeFailures_;
  // Last: its thread posts to this window and ends before the rest goes.
  std::unique_ptr<IntakeQueue> intake_;
  bool closing_ = false;
};
