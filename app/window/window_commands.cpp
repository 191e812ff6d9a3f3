// The harvest window's commands in sight: the 采集 and 帮助 menus, the tool
// bar, the keys, the permanent status part, the layout kept across starts,
// the view following the job, and the 继续未完成的 question.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "app/window/about_box.h"
#include "app/window/harvest_window.h"
#include "app/window/row_details.h"
#include "app/batch/settings.h"
#include "app/window/status_panel.h"
#include "app/window/window_text.h"
#include "gui/row_filter.h"
#include "engine/plan.h"

namespace {

// A scroll by the user holds the view where it is this long.
constexpr std::chrono::seconds kUserScrollHold{10};

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget) {
  return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

bool HasResults(const HarvestList& list) {
  for (const HarvestRow& row : list.rows) {
    if (row.HasRecord() && (row.kind() != OutcomeKind::kNotVisited || row.file().kind != FileKind::kNone)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void HarvestWindow::BuildCommands() {
  QAction* exportAction = 菜单->actions()[1];
  QMenu* settingsMenu = menuBar_->actions().size() > 1 ? menuBar_->actions()[1]->menu() : nullptr;

  collectAction_->setShortcut(Qt::Key_F5);
  exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  stopAnyAction_ = new QAction(QStringLiteral("停止"), this);
  stopAnyAction_->setShortcut(Qt::Key_Escape);
  stopAnyAction_->setEnabled(false);
  QObject::connect(stopAnyAction_, &QAction::triggered, this, [this] {
    if (job_) job_->Cancel();
  });
  continueAction_ = new QAction(QStringLiteral("继续未完成的"), this);
  QObject::connect(continueAction_, &QAction::triggered, this, [this] { OnContinueUnfinished(); },
                   Qt::QueuedConnection);
  retrySelectedAction_ = new QAction(QStringLiteral("重采所选行"), this);
  QObject::connect(retrySelectedAction_, &QAction::triggered, this, [this] { OnRetrySelectedRows(); },
                   Qt::QueuedConnection);

  const QList<std::pair<QAction*, QIcon>> icons = {
      {collectAction_, ThemeIcon("media-playback-start", QStyle::SP_MediaPlay, this)},
      {collectAndDownloadAction_, ThemeIcon("go-down", QStyle::SP_ArrowDown, this)},
      {continueAction_, ThemeIcon("media-seek-forward", QStyle::SP_MediaSeekForward, this)},
      {stopAnyAction_, ThemeIcon("process-stop", QStyle::SP_BrowserStop, this)},
      {exportAction, ThemeIcon("document-save", QStyle::SP_DialogSaveButton, this)},
      {downloadAction_, ThemeIcon("folder-download", QStyle::SP_DirOpenIcon, this)},
  };
  for (const auto& [action, icon] : icons) action->setIcon(icon);

  jobMenu_ = new QMenu(QStringLiteral("采集(&C)"), menuBar_);
  for (QAction* action : {collectAction_, collectAndDownloadAction_, continueAction_, collectMissingAction_}) {
    jobMenu_->addAction(action);
  }
  jobMenu_->addSeparator();
  jobMenu_->addAction(stopAnyAction_);
  jobMenu_->addSeparator();
  jobMenu_->addAction(exportAction);
  jobMenu_->addAction(downloadAction_);
  if (settingsMenu != nullptr) {
    menuBar_->insertMenu(settingsMenu->menuAction(), jobMenu_);
  } else {
    menuBar_->addMenu(jobMenu_);
  }
  菜单->addAction(retrySelectedAction_);

  QMenu* help = menuBar_->addMenu(QStringLiteral("帮助(&H)"));
  QObject::connect(help->addAction(QStringLiteral("关于 DOI Harvest")), &QAction::triggered, this,
                   [this] { OpenAboutBox(this, FoldersInUse()); });

  toolBar_ = new QToolBar(QStringLiteral("采集工具栏"), this);
  toolBar_->setAccessibleName(QStringLiteral("采集工具栏"));
  toolBar_->setIconSize(QSize(20, 20));
  toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  for (QAction* action : {collectAction_, collectAndDownloadAction_, continueAction_, stopAnyAction_}) {
    toolBar_->addAction(action);
  }
  toolBar_->addSeparator();
  toolBar_->addAction(exportAction);
  toolBar_->addAction(downloadAction_);
  toolBar_->addSeparator();
  auto* shown = new QLabel(QStringLiteral("显示(&W)："), toolBar_);
  filterBox_ = new QComboBox(toolBar_);
  for (const auto& [filter, name] : kRowFilters) filterBox_->addItem(QString::fromUtf8(name));
  filterBox_->setAccessibleName(QStringLiteral("筛选行"));
  filterBox_->setToolTip(QStringLiteral("只显示某一类行；行号仍是整个列表中的行号"));
  shown->setBuddy(filterBox_);
  toolBar_->addWidget(shown);
  toolBar_->addWidget(filterBox_);
  filterModel_ = new RowFilterModel(&超级列表框1, this);
  QObject::connect(filterBox_, &QComboBox::currentIndexChanged, this, [this](int choice) { ShowFilter(choice); });
  for (QAction* action : toolBar_->actions()) {
    if (action->isSeparator()) continue;
    // Named for screen readers; the tool tip names the key too.
    auto* button = qobject_cast<QToolButton*>(toolBar_->widgetForAction(action));
    if (button == nullptr) continue;  // the filter, named on its own
    button->setAccessibleName(action->text());
    const QString key = action->shortcut().toString(QKeySequence::NativeText);
    action->setToolTip(key.isEmpty() ? action->text() : QStringLiteral("%1（%2）").arg(action->text(), key));
  }
  // The button that shows the tools a narrow window has no room for.
  if (auto* more = toolBar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    more->setAccessibleName(QStringLiteral("更多工具"));
    more->setToolTip(QStringLiteral("更多工具"));
  }
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(0, toolBar_);

  // F10 opens the menu bar; the Menu key and Shift+F10 the pop-up at the
  // current row; Enter the row's details.
  auto* menuBarKey = new QAction(this);
  menuBarKey->setShortcut(Qt::Key_F10);
  addAction(menuBarKey);
  QObject::connect(menuBarKey, &QAction::triggered, this, [this] {
    if (!menuBar_->actions().isEmpty()) {
      menuBar_->setFocus(Qt::ShortcutFocusReason);
      menuBar_->setActiveAction(menuBar_->actions().first());
    }
  });
  auto* popUpKey = new QAction(this);
  popUpKey->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
  addAction(popUpKey);
  QObject::connect(popUpKey, &QAction::triggered, this, [this] { PopUpMenuAtCurrentRow(菜单, 超级列表框1View); });
  auto* detailsKey = new QAction(超级列表框1View);
  detailsKey->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  detailsKey->setShortcutContext(Qt::WidgetShortcut);
  超级列表框1View->addAction(detailsKey);
  QObject::connect(detailsKey, &QAction::triggered, this, [this] {
    const QModelIndex current = 超级列表框1View->currentIndex();
    if (current.isValid()) OpenRowDetails(ListRow(current));
  });
  QObject::connect(超级列表框1View, &QAbstractItemView::doubleClicked, this,
                   [this](const QModelIndex& index) { OpenRowDetails(ListRow(index)); });

  // The outcome and the file say the most at their start; DOIs and links at both ends.
  ElideAtEnd(超级列表框1View, kOutcomeColumn);
  ElideAtEnd(超级列表框1View, kFileColumn);
  statusPanel_ = new StatusPanel(this);
  statusBar_->insertPermanentWidget(0, statusPanel_);
  statusTimer_ = new QTimer(this);
  statusTimer_->setInterval(1000);
  QObject::connect(statusTimer_, &QTimer::timeout, this, [this] { UpdateStatusPanel(); });
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    QObject::connect(&超级列表框1, signal, this, [this] { UpdateStatusPanel(); });
  }
  QObject::connect(&超级列表框1, &QAbstractItemModel::modelReset, this, [this] { UpdateStatusPanel(); });
  UpdateStatusPanel();

  QObject::connect(超级列表框1View->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!followingRow_) userScrolledAt_ = std::chrono::steady_clock::now();
  });
}

int HarvestWindow::ListRow(const QModelIndex& viewIndex) const {
  if (viewIndex.model() == filterModel_) return filterModel_->mapToSource(viewIndex).row();
  return viewIndex.row();
}

QModelIndex HarvestWindow::ViewIndex(int row, int column) const {
  const QModelIndex index = 超级列表框1.index(row, column);
  return 超级列表框1View->model() == filterModel_ ? filterModel_->mapFromSource(index) : index;
}

void HarvestWindow::ShowFilter(int choice) {
  if (choice < 0 || choice >= static_cast<int>(std::size(kRowFilters))) return;
  const RowFilter filter = kRowFilters[choice].filter;
  // The list itself while all rows show: a million rows need no mapping.
  QHeaderView* header = 超级列表框1View->horizontalHeader();
  const QByteArray columns = header->saveState();
  // The filter follows the list only while it is shown.
  filterModel_->setSourceModel(filter == RowFilter::kAll ? nullptr : &超级列表框1);
  filterModel_->SetFilter(filter);
  超级列表框1View->setModel(filter == RowFilter::kAll ? static_cast<QAbstractItemModel*>(&超级列表框1) : filterModel_);
  header->restoreState(columns);
  超级列表框1View->verticalHeader()->setVisible(filter != RowFilter::kAll);
}

void HarvestWindow::RestoreLayout() {
  const std::optional<WindowLayout> saved = LoadWindowLayout();
  if (!saved) return;
  restoreGeometry(QByteArray::fromStdString(saved->geometry));
  if (!saved->header.empty()) 超级列表框1View->horizontalHeader()->restoreState(QByteArray::fromStdString(saved->header));
}

void HarvestWindow::SaveLayout() {
  std::string error;
  if (!SaveWindowLayout({.geometry = saveGeometry().toStdString(),
                         .header = 超级列表框1View->horizontalHeader()->saveState().toStdString()},
                        &error)) {
    // The window is closing: the terminal is the only place left to say it.
    qWarning("%s", error.c_str());
  }
}

std::vector<int> HarvestWindow::AllRowsOfList() const {
  std::vector<int> rows(static_cast<std::size_t>(GetRowCount(超级列表框1)));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  return rows;
}

AboutFolders HarvestWindow::FoldersInUse() const {
  const std::optional<Text> exportFolder = lastExportFolder_ ? lastExportFolder_ : KnownExportFolder();
  return {.settingsFile = SettingsFileName(),
          .listFile = listFilePath_,
          .exportFolder = exportFolder.value_or(std::string())};
}

void HarvestWindow::UpdateStatusPanel() {
  if (job_) {
    statusPanel_->ShowJob(job_->Progress());
  } else {
    statusPanel_->ShowEstimate(GetRowCount(超级列表框1), 超级列表框1.rowsToAsk());
  }
}

void HarvestWindow::FollowRow(int row) {
  if (std::chrono::steady_clock::now() - userScrolledAt_ < kUserScrollHold) return;
  followingRow_ = true;
  const QModelIndex shown = ViewIndex(row);
  if (shown.isValid()) 超级列表框1View->scrollTo(shown);
  followingRow_ = false;
}

std::vector<int> HarvestWindow::UnfinishedRows(bool download) const {
  std::vector<int> rows;
  const HarvestList& list = 超级列表框1.list();
  for (int row = 0; row < GetRowCount(list); ++row) {
    const HarvestRow& at = list.rows[static_cast<std::size_t>(row)];
    if (at.kind() == OutcomeKind::kNotDoi) continue;
    const RowPlan plan = PlanRow(at, {.mode = ResumeMode::kContinue, .download = download});
    if (plan.askPage || (plan.wantsFile && !FileStands(at))) rows.push_back(row);
  }
  return rows;
}

void HarvestWindow::OnContinueUnfinished() {
  if (job_) return;
  const std::vector<int> rows = UnfinishedRows(lastJobFiles_);
  if (rows.empty()) {
    statusBar_->showMessage(QStringLiteral("没有未完成的行"));
    return;
  }
  StartJob(rows, true, lastJobFiles_, lastJobFolder_, ResumeMode::kContinue);
}

void HarvestWindow::OnRetrySelectedRows() {
  if (job_) return;
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    statusBar_->showMessage(QStringLiteral("没有选中的行"));
    return;
  }
  StartJob(rows, true, false);
}

void HarvestWindow::StartOrAskToContinue(bool download, const std::string& folder) {
  if (job_) return;
  if (!HasResults(超级列表框1.list())) {
    StartJob(AllRowsOfList(), true, download, folder);
    return;
  }
  const std::size_t unfinished = UnfinishedRows(download).size();
  // Opened, not exec()'d; the answer comes back through the event loop.
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("采链接"),
                              QStringLiteral("这个列表已经采集过，有些行已有结果。"), QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* goOn = box->addButton(QStringLiteral("继续未完成的 %1 行").arg(unfinished), QMessageBox::AcceptRole);
  QPushButton* again = box->addButton(QStringLiteral("全部重新采集"), QMessageBox::DestructiveRole);
  box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(goOn);
  goOn->setEnabled(unfinished > 0);
  if (unfinished == 0) box->setDefaultButton(again);
  QObject::connect(box, &QMessageBox::finished, this, [this, box, goOn, again, download, folder] {
    if (job_) return;
    if (box->clickedButton() == goOn) {
      StartJob(UnfinishedRows(download), true, download, folder, ResumeMode::kContinue);
    } else if (box->clickedButton() == again) {
      StartJob(AllRowsOfList(), true, download, folder);
    }
  });
  box->open();
}

RowDetails* HarvestWindow::OpenRowDetails(int row) {
  if (row < 0 || row >= GetRowCount(超级列表框1)) return nullptr;
  details_.erase(std::remove_if(details_.begin(), details_.end(), [](const QPointer<RowDetails>& d) { return !d; }),
                 details_.end());
  for (const QPointer<RowDetails>& open : details_) {
    if (open->row() == row) {
      open->raise();
      open->activateWindow();
      return open;
    }
  }
  // The folder the row's file went to: this session's last download, else
  // the one saved.
  std::string folder = lastJobFolder_;
  if (folder.empty()) folder = LoadDownloadFolder().value_or(std::string());
  auto* details = new RowDetails(&超级列表框1, row, folder, this,
                                 [this](int at, std::function<void(std::vector<Attempt>)> show) {
                                   if (!listFile_) return;
                                   listFile_->ReadAttempts(at, [this, show = std::move(show)](
                                                                   std::vector<Attempt> attempts, const std::string&) {
                                     Post([show, attempts = std::move(attempts)] { show(attempts); });
                                   });
                                 });
  details_.emplace_back(details);
  // Modeless: the list stays usable beside it, and several rows' details can be open.
  details->show();
  return details;
}
