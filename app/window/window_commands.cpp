/*
 * Builds the window's commands: the menu bar (文件, 采集, 设置, 帮助), the pop-up menu 菜单, the collecting
 * toolbar with its row filter, and the F10 and pop-up keys. Each action hands its work to one of
 * the parts passed in; apart from the pop-up's row, the commands hold no state of their own. The
 * constructor's order matters: BuildJobCommands creates the 采集 menu before it is inserted ahead of
 * 设置, and BuildToolBar uses the actions and shortcuts BuildJobCommands made. Enable sets which
 * commands can run from the job, list and export state; PopUpForRow adds one row's items to 菜单
 * before showing it.
 */
#include "app/window/window_commands.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

#include <utility>

#include "app/window/desktop.h"
#include "app/window/job_commands.h"
#include "app/window/list_edits.h"
#include "app/window/list_intake.h"
#include "app/window/list_view.h"
#include "app/window/window_export.h"
#include "app/window/window_job.h"
#include "app/window/window_list.h"
#include "app/window/window_settings.h"
#include "gui/row_filter.h"
#include "gui/window.h"

namespace {

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget) {
  // Uses the theme's icon of that name, or the style's standard icon when the theme has none.
  return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

}  // namespace

WindowCommands::WindowCommands(QWidget* window, Parts parts)
    : window_(window),
      parts_(std::move(parts)),
      菜单(new QMenu(QStringLiteral("菜单"), window)),
      menuBar_(new QMenuBar(window)),
      fileMenu_(menuBar_->addMenu(QStringLiteral("文件(&F)"))),
      collectAction_(菜单->addAction(QStringLiteral("采链接"))),
      exportAction_(菜单->addAction(QStringLiteral("导出下载链接"))),
      collectMissingAction_(菜单->addAction(QStringLiteral("采未采集到的"))),
      downloadAction_(菜单->addAction(QStringLiteral("下载 PDF…"))),
      collectAndDownloadAction_(菜单->addAction(QStringLiteral("采链接并下载 PDF"))),
      stopAction_(new QAction(QStringLiteral("停止采集"), window)),
      stopDownloadAction_(new QAction(QStringLiteral("停止下载"), window)) {
  // Queued, so the dialog a command may ask first opens from the event loop
  // and not from inside the menu's own event handling.
  JobCommands& jobCommands = parts_.jobCommands;
  QObject::connect(collectAction_, &QAction::triggered, this, [&jobCommands] { jobCommands.OnCollectLinks(); },
                   Qt::QueuedConnection);
  QObject::connect(collectMissingAction_, &QAction::triggered, this,
                   [&jobCommands] { jobCommands.OnCollectMissingLinks(); }, Qt::QueuedConnection);
  QObject::connect(downloadAction_, &QAction::triggered, this, [&jobCommands] { jobCommands.OnDownloadPdfs(); },
                   Qt::QueuedConnection);
  QObject::connect(collectAndDownloadAction_, &QAction::triggered, this,
                   [&jobCommands] { jobCommands.OnCollectAndDownload(); }, Qt::QueuedConnection);
  WindowExport& exports = parts_.exports;
  // Export is connected directly, not queued.
  QObject::connect(exportAction_, &QAction::triggered, this, [&exports] { exports.OnExportLinks(); });
  WindowJob& job = parts_.job;
  // Both stop actions run the same OnStop; Enable puts at most one of them in 菜单, depending on
  // what the job is doing.
  for (QAction* stop : {stopAction_, stopDownloadAction_}) {
    QObject::connect(stop, &QAction::triggered, this, [&job] { job.OnStop(); });
  }

  BuildFileMenu();
  QMenu* settings = menuBar_->addMenu(QStringLiteral("设置(&S)"));
  WindowSettings& setting = parts_.settings;
  QObject::connect(settings->addAction(QStringLiteral("镜像地址…")), &QAction::triggered, this,
                   [&setting] { setting.OnSetMirror(); });
  QObject::connect(settings->addAction(QStringLiteral("代理…")), &QAction::triggered, this,
                   [&setting] { setting.OnSetProxy(); });
  // The hold-waits action belongs to the settings part. Here it is only placed in the menu, and
  // its triggering also tells the job part through HoldWaitsChanged.
  settings->addAction(setting.holdWaitsAction());
  QObject::connect(setting.holdWaitsAction(), &QAction::triggered, this, [&job] { job.HoldWaitsChanged(); });
  BuildJobCommands();
  // jobMenu_ exists only after BuildJobCommands, and insertMenu places it before 设置, so the bar
  // reads 文件, 采集, 设置, 帮助.
  menuBar_->insertMenu(settings->menuAction(), jobMenu_);
  QMenu* help = menuBar_->addMenu(QStringLiteral("帮助(&H)"));
  QObject::connect(help->addAction(QStringLiteral("关于 DOI Harvest")), &QAction::triggered, this,
                   [about = parts_.about] { about(); });
  BuildToolBar();
  BuildKeys();
}

void WindowCommands::BuildFileMenu() {
  // Ctrl+O, Ctrl+V and Delete work anywhere in the window, the list included.
  const auto addFileItem = [this](const char* text, const QKeySequence& key, auto handler) {
    QAction* action = fileMenu_->addAction(QString::fromUtf8(text));
    // An empty key sequence, as for 导入参考文献…, leaves the item without a shortcut.
    if (!key.isEmpty()) action->setShortcut(key);
    QObject::connect(action, &QAction::triggered, this, handler);
    return action;
  };
  ListIntake& intake = parts_.intake;
  addFileItem("打开 DOI 文件…", QKeySequence::Open, [&intake] { intake.OnOpenFiles(); });
  addFileItem("从剪贴板粘贴 DOI", QKeySequence::Paste, [&intake] { intake.OnPasteDois(); });
  addFileItem("导入参考文献…", {}, [&intake] { intake.OnImportReferences(); });
  addFileItem("从剪贴板提取 DOI", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
              [&intake] { intake.OnExtractFromClipboard(); });
  fileMenu_->addSeparator();
  ListEdits& edits = parts_.edits;
  ListView& view = parts_.view;
  // These items go into listEdits_, so Enable turns them on and off together depending on whether
  // the list can be edited. The delete item reads the selection when triggered, not when built.
  listEdits_ = {
      addFileItem("删除选中行", QKeySequence::Delete, [&edits, &view] { edits.OnDeleteSelectedRows(view.SelectedRows()); }),
      addFileItem("删除重复行", {}, [&edits] { edits.OnRemoveDuplicateRows(); }),
      addFileItem("清空列表", {}, [&edits] { edits.OnClearList(); }),
  };
  undoAction_ = addFileItem("撤销删除", QKeySequence::Undo, [&edits] { edits.OnUndoRemoval(); });
  // Starts disabled; Enable turns it on only while the list is editable and there is a removal to
  // undo.
  undoAction_->setEnabled(false);
  fileMenu_->addSeparator();
  WindowExport& exports = parts_.exports;
  listEdits_.push_back(addFileItem("导出到…", {}, [&exports] { exports.OnExportTo(); }));
  listEdits_.push_back(addFileItem("打开导出文件夹", {}, [&exports] { exports.OnOpenExportFolder(); }));
  fileMenu_->addSeparator();
  // downloadAction_ is one action shared by 菜单, this menu, the 采集 menu and the toolbar, so
  // enabling it once covers all of them.
  fileMenu_->addAction(downloadAction_);
  fileMenu_->addSeparator();
  // The close asks the job to end and keeps the layout, as the title bar's does.
  quitAction_ = addFileItem("退出", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { window_->close(); });
}

void WindowCommands::BuildJobCommands() {
  // Set here, before BuildToolBar reads the shortcuts into the buttons' tool tips.
  collectAction_->setShortcut(Qt::Key_F5);
  collectAndDownloadAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F5));
  exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  stopAnyAction_ = new QAction(QStringLiteral("停止"), window_);
  stopAnyAction_->setShortcut(Qt::Key_Escape);
  // Enable turns it on while a job is under way.
  stopAnyAction_->setEnabled(false);
  WindowJob& job = parts_.job;
  QObject::connect(stopAnyAction_, &QAction::triggered, this, [&job] { job.OnStop(); });
  JobCommands& jobCommands = parts_.jobCommands;
  continueAction_ = new QAction(QStringLiteral("继续未完成的"), window_);
  QObject::connect(continueAction_, &QAction::triggered, this, [&jobCommands] { jobCommands.OnContinueUnfinished(); },
                   Qt::QueuedConnection);
  retrySelectedAction_ = new QAction(QStringLiteral("重采所选行"), window_);
  ListView& view = parts_.view;
  QObject::connect(
      retrySelectedAction_, &QAction::triggered, this,
      [&jobCommands, &view] { jobCommands.OnRetrySelectedRows(view.SelectedRows()); }, Qt::QueuedConnection);

  const QList<std::pair<QAction*, QIcon>> icons = {
      {collectAction_, ThemeIcon("media-playback-start", QStyle::SP_MediaPlay, window_)},
      {collectAndDownloadAction_, ThemeIcon("go-down", QStyle::SP_ArrowDown, window_)},
      {continueAction_, ThemeIcon("media-seek-forward", QStyle::SP_MediaSeekForward, window_)},
      {stopAnyAction_, ThemeIcon("process-stop", QStyle::SP_BrowserStop, window_)},
      {exportAction_, ThemeIcon("document-save", QStyle::SP_DialogSaveButton, window_)},
      {downloadAction_, ThemeIcon("folder-download", QStyle::SP_DirOpenIcon, window_)},
  };
  for (const auto& [action, icon] : icons) action->setIcon(icon);

  jobMenu_ = new QMenu(QStringLiteral("采集(&C)"), menuBar_);
  for (QAction* action : {collectAction_, collectAndDownloadAction_, continueAction_, collectMissingAction_}) {
    jobMenu_->addAction(action);
  }
  jobMenu_->addSeparator();
  jobMenu_->addAction(stopAnyAction_);
  jobMenu_->addSeparator();
  jobMenu_->addAction(exportAction_);
  jobMenu_->addAction(downloadAction_);
  // 重采所选行 goes only into 菜单.
  菜单->addAction(retrySelectedAction_);

  rowSeparator_ = new QAction(window_);
  rowSeparator_->setSeparator(true);
  detailsAction_ = new QAction(QStringLiteral("详情"), window_);
  openPdfAction_ = new QAction(QStringLiteral("打开 PDF"), window_);
  showInFolderAction_ = new QAction(QStringLiteral("在文件夹中显示"), window_);
  QObject::connect(detailsAction_, &QAction::triggered, this, [this] {
    // menuRow_ is the row the pop-up was built for; -1 means it was shown with no row.
    if (menuRow_ >= 0) parts_.details(menuRow_);
  });
  QObject::connect(openPdfAction_, &QAction::triggered, this, [this] {
    // The path is asked for again at trigger time, not when the menu was built.
    const QString path = menuRow_ >= 0 ? parts_.pdfPath(menuRow_) : QString();
    if (!path.isEmpty()) OpenFile(path, window_);
  });
  QObject::connect(showInFolderAction_, &QAction::triggered, this, [this] {
    const QString path = menuRow_ >= 0 ? parts_.pdfPath(menuRow_) : QString();
    if (!path.isEmpty()) parts_.showInFolder(path);
  });
}

void WindowCommands::PopUpForRow(int row, bool atCurrentRow) {
  menuRow_ = row;
  // Removing the row items first keeps repeated pop-ups from stacking them, and leaves none when
  // row is -1.
  for (QAction* action : {rowSeparator_, detailsAction_, openPdfAction_, showInFolderAction_}) 菜单->removeAction(action);
  if (row >= 0) {
    菜单->addAction(rowSeparator_);
    菜单->addAction(detailsAction_);
    // The file's items only while there is a file to act on.
    if (!parts_.pdfPath(row).isEmpty()) {
      菜单->addAction(openPdfAction_);
      菜单->addAction(showInFolderAction_);
    }
  }
  if (atCurrentRow) {
    // From the keyboard, the menu opens at the list's current row rather than at the mouse.
    PopUpMenuAtCurrentRow(菜单, parts_.view.view());
  } else {
    PopUpMenu(菜单);
  }
}

void WindowCommands::FitToolBar(int width) {
  // Measured with the text each time: the buttons' texts and the style
  // decide it, and a resize is rare enough.
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Each item counts its hint width plus 4, and the bar adds its two margins plus 24. Four items
  // 90 pixels wide with a 1-pixel margin need 4×94 + 2 + 24 = 402, so a width of 400 switches to
  // icons only.
  int needed = 0;
  for (QAction* action : toolBar_->actions()) {
    if (QWidget* item = toolBar_->widgetForAction(action)) needed += item->sizeHint().width() + 4;
  }
  needed += 2 * toolBar_->style()->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, toolBar_) + 24;
  const Qt::ToolButtonStyle fits = width >= needed ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
  // Set only when it differs, so an unchanged fit does not relay the bar out again.
  if (toolBar_->toolButtonStyle() != fits) toolBar_->setToolButtonStyle(fits);
}

void WindowCommands::BuildToolBar() {
  toolBar_ = new QToolBar(QStringLiteral("采集工具栏"), window_);
  toolBar_->setAccessibleName(QStringLiteral("采集工具栏"));
  toolBar_->setIconSize(QSize(20, 20));
  // Starts with icons only; FitToolBar switches to text beside icons when the width allows.
  toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  for (QAction* action : {collectAction_, collectAndDownloadAction_, continueAction_, stopAnyAction_}) {
    toolBar_->addAction(action);
  }
  toolBar_->addSeparator();
  toolBar_->addAction(exportAction_);
  toolBar_->addAction(downloadAction_);
  toolBar_->addSeparator();
  auto* shown = new QLabel(QStringLiteral("显示(&W)："), toolBar_);
  filterBox_ = new QComboBox(toolBar_);
  // The items follow kRowFilters' order, so the combo's index is the choice ShowFilter takes.
  for (const auto& [filter, name] : kRowFilters) filterBox_->addItem(QString::fromUtf8(name));
  filterBox_->setAccessibleName(QStringLiteral("筛选行"));
  filterBox_->setToolTip(QStringLiteral("只显示某一类行；行号仍是整个列表中的行号"));
  shown->setBuddy(filterBox_);
  toolBar_->addWidget(shown);
  toolBar_->addWidget(filterBox_);
  ListView& view = parts_.view;
  QObject::connect(filterBox_, &QComboBox::currentIndexChanged, this, [&view](int choice) { view.ShowFilter(choice); });
  for (QAction* action : toolBar_->actions()) {
    if (action->isSeparator()) continue;
    // Named for screen readers; the tool tip names the key too.
    auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(action));
    if (button == nullptr) continue;  // the filter, named on its own
    button->setAccessibleName(action->text());
    const QString key = action->shortcut().toString(QKeySequence::NativeText);
    // For example, "采链接（F5）"; actions with no shortcut keep their text alone.
    action->setToolTip(key.isEmpty() ? action->text() : QStringLiteral("%1（%2）").arg(action->text(), key));
  }
  // The button that shows the tools a narrow window has no room for.
  if (auto* more = toolBar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    // Found by the object name Qt gives the extension button; if it is not found, nothing is set.
    more->setAccessibleName(QStringLiteral("更多工具"));
    more->setToolTip(QStringLiteral("更多工具"));
  }
}

void WindowCommands::BuildKeys() {
  // F10 opens the menu bar; the Menu key and Shift+F10 the pop-up at the
  // current row.
  auto* menuBarKey = new QAction(window_);
  menuBarKey->setShortcut(Qt::Key_F10);
  window_->addAction(menuBarKey);
  QObject::connect(menuBarKey, &QAction::triggered, this, [this] {
    // Guarded against an empty bar; otherwise focus goes to the first menu, 文件.
    if (!menuBar_->actions().isEmpty()) {
      menuBar_->setFocus(Qt::ShortcutFocusReason);
      menuBar_->setActiveAction(menuBar_->actions().first());
    }
  });
  auto* popUpKey = new QAction(window_);
  popUpKey->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  window_->addAction(popUpKey);
  QObject::connect(popUpKey, &QAction::triggered, this, [this] {
    const QModelIndex current = parts_.view.view()->currentIndex();
    // The view's index goes through ListRow, so with a filter shown the row is still the list's
    // own. With no current index the row is -1, and the menu has no row items.
    PopUpForRow(current.isValid() ? parts_.view.ListRow(current) : -1, true);
  });
}

void WindowCommands::Enable() {
  // Work over the whole list waits until the list is all in.
  const bool restoring = parts_.list.restoring();
  // A job under way or a restore in progress blocks every command that starts a job.
  const bool idle = !parts_.job.underWay() && !restoring;
  const bool exporting = parts_.exports.exporting();
  collectAction_->setEnabled(idle);
  collectMissingAction_->setEnabled(idle);
  downloadAction_->setEnabled(idle);
  collectAndDownloadAction_->setEnabled(idle);
  continueAction_->setEnabled(idle);
  retrySelectedAction_->setEnabled(idle);
  stopAnyAction_->setEnabled(parts_.job.underWay());
  // Export stays available during a job; it is blocked only while the list is restoring or another
  // export is running.
  exportAction_->setEnabled(!restoring && !exporting);
  const bool edits = parts_.list.Editable();
  for (QAction* action : listEdits_) action->setEnabled(edits);
  // Undo needs an editable list and something to undo.
  undoAction_->setEnabled(edits && parts_.edits.canUndo());
  菜单->removeAction(stopAction_);
  菜单->removeAction(stopDownloadAction_);
  // running takes precedence: when both running and downloading are true, only 停止采集 is shown.
  if (parts_.job.running()) {
    菜单->addAction(stopAction_);
  } else if (parts_.job.downloading()) {
    菜单->addAction(stopDownloadAction_);
  }
}
