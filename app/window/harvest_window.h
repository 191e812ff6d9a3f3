// The harvest window: the report list of DOIs and links with its pop-up
// menu, the menu bar and tool bar, the drop target that feeds the list and
// the status bar. The window lays out and wires its parts, each owning what
// it works on:
//   WindowList      the rows and their list file (app/window/window_list.h)
//   ListView        the view of the rows: filter, selection, details
//   ListIntake      files, clipboard and references taken in
//   ListEdits       removals and their undo
//   WindowExport    the export and its folder
//   WindowJob       a job under way; JobCommands the commands that start one
//   WindowSettings  the mirror and the proxy
//   WindowCommands  the menus, the tool bar and the keys
// Its members below are what the parts offer, named as the user knows them.
//
//   HarvestWindow window;
//   window.OpenListFile(dataFolder);
//   LoadStartWindow(&window, [&] { window.OnWindowCreated(); });
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/window/about_box.h"
#include "app/window/desktop.h"
#include "app/window/job_commands.h"
#include "app/window/list_edits.h"
#include "app/window/list_intake.h"
#include "app/window/list_view.h"
#include "app/window/window_commands.h"
#include "app/window/window_dialogs.h"
#include "app/window/window_export.h"
#include "app/window/window_job.h"
#include "app/window/window_list.h"
#include "app/window/window_settings.h"
#include "gui/window.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QResizeEvent;
class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;
class StatusPanel;

class HarvestWindow final : public QWidget {
 public:
  // Builds the window and its parts; nothing is shown yet (LoadStartWindow).
  explicit HarvestWindow(QWidget* parent = nullptr);
  // The job under way, cancelled by the close, ends; an export under way is
  // written to its end; a restore stops where it is.
  ~HarvestWindow() override;

  // Binds the drop target to this window, list included.
  void OnWindowCreated();
  // Pops the menu up at the mouse pointer, with the items of the row under
  // it.
  void OnListRightClick();

  // The list and its file (WindowList).
  bool OpenListFile(const std::string& dataFolder, long* heldBy = nullptr, std::string* holder = nullptr) {
    return list_.OpenListFile(dataFolder, heldBy, holder);
  }
  bool restoring() const { return list_.restoring(); }
  QString ListFileWarning() const { return list_.ListFileWarning(); }
  // Files a second start of the program handed over: taken in as drops, and
  // the window comes to the front.
  void TakeFilesFromAnotherStart(const std::vector<std::string>& files);

  // Taking in (ListIntake).
  void OnFileDropped(const Text& path) { intake_.OnFileDropped(path); }
  void OnOpenFiles() { intake_.OnOpenFiles(); }
  void OnPasteDois() { intake_.OnPasteDois(); }
  void OnImportReferences() { intake_.OnImportReferences(); }
  void OnExtractFromClipboard() { intake_.OnExtractFromClipboard(); }
  bool takingIn() const { return intake_.takingIn(); }

  // Edits (ListEdits) and copying (ListView), of the rows selected.
  void OnDeleteSelectedRows() { edits_.OnDeleteSelectedRows(view_.SelectedRows()); }
  void OnRemoveDuplicateRows() { edits_.OnRemoveDuplicateRows(); }
  void OnClearList() { edits_.OnClearList(); }
  void OnUndoRemoval() { edits_.OnUndoRemoval(); }
  void OnCopyRows() { view_.OnCopyRows(); }

  // Jobs (JobCommands, WindowJob).
  void OnCollectLinks() { jobCommands_.OnCollectLinks(); }
  void OnCollectMissingLinks() { jobCommands_.OnCollectMissingLinks(); }
  void OnCollectAndDownload() { jobCommands_.OnCollectAndDownload(); }
  void OnDownloadPdfs() { jobCommands_.OnDownloadPdfs(); }
  void OnContinueUnfinished() { jobCommands_.OnContinueUnfinished(); }
  void OnRetrySelectedRows() { jobCommands_.OnRetrySelectedRows(view_.SelectedRows()); }
  void OnStopCollecting() { job_.OnStop(); }
  void OnStopDownloading() { job_.OnStop(); }
  void SetRunSeams(JobSeams seams) { job_.SetRunSeams(std::move(seams)); }
  bool running() const { return job_.running(); }
  bool downloading() const { return job_.downloading(); }
  QMessageBox* holdQuestion() const { return job_.holdQuestion(); }

  // The export (WindowExport).
  void OnExportLinks() { exports_.OnExportLinks(); }
  void OnExportTo() { exports_.OnExportTo(); }
  void OnOpenExportFolder() { exports_.OnOpenExportFolder(); }
  bool exporting() const { return exports_.exporting(); }
  void SetProgramFolder(Text folder) { exports_.SetProgramFolder(std::move(folder)); }

  // The mirror and the proxy (WindowSettings).
  void SetMirrorOption(std::optional<std::string> host) { settings_.SetMirrorOption(std::move(host)); }
  Text MirrorHost() const { return settings_.MirrorHost(); }
  void OnSetMirror(std::function<void()> set = {}) { settings_.OnSetMirror(std::move(set)); }
  void OnSetProxy() { settings_.OnSetProxy(); }
  const ProxySetting& proxy() const { return settings_.proxy(); }

  // How the window asks for files and folders; the file dialogs by default.
  using Dialogs = WindowDialogs;
  using FilesAnswer = WindowDialogs::FilesAnswer;
  using FolderAnswer = WindowDialogs::FolderAnswer;
  void SetDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }

  // The details of a row (ListView::OpenRowDetails), with the folder its
  // file went to: this session's last download, else the one saved.
  RowDetails* OpenRowDetails(int row);
  // The bus where a job's end or hold is told while the window is not
  // active, and files are shown in the file manager (the session bus by
  // default).
  void SetDesktopBus(QDBusConnection bus) { desktop_ = Desktop(std::move(bus)); }
  // Puts back the size, position, column widths and header state saved at
  // the last close; the first start keeps the window as it is laid out.
  // Called before the window is shown.
  void RestoreLayout();

  HarvestTableModel& list() { return list_.model(); }
  QTableView* listView() const { return view_.view(); }
  QMenu* menu() const { return commands_.popUp(); }
  const WindowCommands& commands() const { return commands_; }
  QMenuBar* menuBar() const { return commands_.menuBar(); }
  QMenu* fileMenu() const { return commands_.fileMenu(); }
  QMenu* jobMenu() const { return commands_.jobMenu(); }
  QToolBar* toolBar() const { return commands_.toolBar(); }
  QComboBox* filterBox() const { return commands_.filterBox(); }
  QAction* stopAction() const { return commands_.stopAction(); }
  QStatusBar* statusBar() const { return statusBar_; }
  // The permanent part of the status bar: the list's estimate, or the job's
  // glance, counting down each second.
  StatusPanel* statusPanel() const { return statusPanel_; }
  // Rows or files done out of the total while a job is under way; hidden
  // otherwise.
  QProgressBar* progressBar() const { return progressBar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // What the parts tell: the list's restore or hold, a job, an export or the
  // undo changed.
  void ListChanged();
  void JobChanged();
  // The idle estimate, or the job's glance (every second while it runs).
  void UpdateStatusPanel();
  // Keeps the size, position and header for the next start (at close).
  void SaveLayout();
  // Where the rows' PDFs are: this session's last download's folder, else
  // the saved job folder's; "" before any.
  std::string PdfFolder() const;
  // The folders the 关于 box names.
  AboutFolders FoldersInUse() const;

  QStatusBar* statusBar_;
  // Tells a job's end or hold while the window is not the active one;
  // shows files in the file manager.
  Desktop desktop_;
  QLabel* listFileWarning_;
  QProgressBar* progressBar_;
  StatusPanel* statusPanel_;
  QTimer* statusTimer_;
  WindowDialogs dialogs_;
  // The parts, each built on those before it; they go in reverse order, a
  // job and an export before the rows they work on.
  WindowSettings settings_;
  WindowList list_;
  ListView view_;
  ListIntake intake_;
  ListEdits edits_;
  WindowExport exports_;
  WindowJob job_;
  JobCommands jobCommands_;
  WindowCommands commands_;
  DropTarget 拖放对象1;
};
