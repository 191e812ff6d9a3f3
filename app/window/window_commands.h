// The window's commands in sight: the pop-up menu 菜单 (its first two items
// the list's own: 采链接, 导出下载链接), the menu bar's 文件, 采集, 设置 and 帮助
// menus, the tool bar with the main commands and the filter (text beside
// the icons when the window is wide enough), and the keys (F10 opens the
// menu bar; the Menu key and Shift+F10 the pop-up at the current row;
// Ctrl+Q closes the window). The pop-up opened over a row adds that row's
// 详情, and 打开 PDF and 在文件夹中显示 while its file is on the disk. Each item runs its part's command; what is offered follows
// what is under way (Enable): while a job runs only opening, pasting and
// importing, which add rows the job does not visit.
//
//   WindowCommands commands(window, {.list = list, .view = view, ...});
//   layout->setMenuBar(commands.menuBar());
//   commands.Enable();   // after a job, a restore or an export started or ended
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QString>

class JobCommands;
class ListEdits;
class ListIntake;
class ListView;
class QAction;
class QComboBox;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;
class WindowExport;
class WindowJob;
class WindowList;
class WindowSettings;

class WindowCommands final : public QObject {
 public:
  // The parts the items act on; about opens the 关于 box.
  struct Parts {
    WindowList& list;
    ListView& view;
    ListIntake& intake;
    ListEdits& edits;
    WindowExport& exports;
    WindowJob& job;
    JobCommands& jobCommands;
    WindowSettings& settings;
    std::function<void()> about;
    // A row's details; the path of a row's PDF, "" while it has none on the
    // disk.
    std::function<void(int row)> details;
    std::function<QString(int row)> pdfPath;
    // Shows a file in the desktop's file manager.
    std::function<void(const QString& file)> showInFolder;
  };
  // The actions, menus and tool bar belong to window, and its keys work
  // anywhere in it.
  WindowCommands(QWidget* window, Parts parts);

  QMenu* popUp() const { return 菜单; }
  // Pops 菜单 up at the pointer for the list's row under it (-1: none), or
  // at the current row (atCurrentRow, for the keys).
  void PopUpForRow(int row, bool atCurrentRow);
  // Text beside the tool bar's icons when width holds them, icons alone
  // when it does not.
  void FitToolBar(int width);
  QMenuBar* menuBar() const { return menuBar_; }
  QMenu* fileMenu() const { return fileMenu_; }
  QMenu* jobMenu() const { return jobMenu_; }
  QToolBar* toolBar() const { return toolBar_; }
  // The filter above the list (全部, 找到链接, … in kRowFilters' order).
  QComboBox* filterBox() const { return filterBox_; }
  // 停止 (Esc): stops the job under way, pages or files.
  QAction* stopAction() const { return stopAnyAction_; }
  // The pop-up's items for one row (in the pop-up after it opened over one).
  QAction* detailsAction() const { return detailsAction_; }
  QAction* openPdfAction() const { return openPdfAction_; }
  QAction* showInFolderAction() const { return showInFolderAction_; }

  // Offers what can start now: work over the whole list once it is all in
  // and no job is under way, the export while none is written, the edits
  // while rows may change; the pop-up offers the stop of the job under way.
  void Enable();

 private:
  void BuildFileMenu();
  void BuildJobCommands();
  void BuildToolBar();
  void BuildKeys();

  QWidget* window_;
  Parts parts_;
  QMenu* 菜单;
  QMenuBar* menuBar_;
  QMenu* fileMenu_;
  QMenu* jobMenu_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QComboBox* filterBox_ = nullptr;
  QAction* collectAction_;
  QAction* exportAction_;
  QAction* collectMissingAction_;
  QAction* downloadAction_;
  QAction* collectAndDownloadAction_;
  QAction* retrySelectedAction_ = nullptr;
  QAction* continueAction_ = nullptr;
  // In the pop-up while a job that asks pages, or one that fetches files
  // only, is under way.
  QAction* stopAction_;
  QAction* stopDownloadAction_;
  QAction* stopAnyAction_ = nullptr;
  QAction* undoAction_ = nullptr;
  QAction* quitAction_ = nullptr;
  // The row items and the row the pop-up was opened for.
  QAction* rowSeparator_ = nullptr;
  QAction* detailsAction_ = nullptr;
  QAction* openPdfAction_ = nullptr;
  QAction* showInFolderAction_ = nullptr;
  int menuRow_ = -1;
  // Offered only while rows may change.
  std::vector<QAction*> listEdits_;
};
