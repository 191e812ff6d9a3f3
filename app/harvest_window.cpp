#include "app/harvest_window.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <cstdlib>
#include <utility>

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDropEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/program_folder.h"
#include "app/settings.h"
#include "app/window_text.h"
#include "harvest/collect.h"
#include "harvest/export.h"
#include "harvest/harvest_list.h"
#include "harvest/intake.h"
#include "harvest/mirror.h"
#include "harvest/row_store.h"
#include "runtime/files.h"


HarvestWindow::HarvestWindow(QWidget* parent)
    : QWidget(parent),
      超级列表框1("DOI", "下载链接"),
      超级列表框1View(CreateReportView(&超级列表框1, {150, 200, 200}, this)),
      菜单(new QMenu(QStringLiteral("菜单"), this)),
      拖放对象1(),
      collectAction_(菜单->addAction(QStringLiteral("采链接"))),
      exportAction_(菜单->addAction(QStringLiteral("导出下载链接"))),
      collectMissingAction_(nullptr),
      stopAction_(new QAction(QStringLiteral("停止采集"), this)),
      downloadAction_(nullptr),
      collectAndDownloadAction_(nullptr),
      stopDownloadAction_(new QAction(QStringLiteral("停止下载"), this)),
      progressBar_(new QProgressBar(this)),
      menuBar_(new QMenuBar(this)),
      fileMenu_(menuBar_->addMenu(QStringLiteral("文件"))),
      statusBar_(new QStatusBar(this)),
      listFileWarning_(new QLabel(this)) {
  setWindowTitle(QString());
  move(50, 50);
  resize(356, 370);
  collectMissingAction_ = 菜单->addAction(QStringLiteral("采未采集到的"));
  downloadAction_ = 菜单->addAction(QStringLiteral("下载 PDF…"));
  collectAndDownloadAction_ = 菜单->addAction(QStringLiteral("采链接并下载 PDF"));
  QObject::connect(downloadAction_, &QAction::triggered, this, [this] { OnDownloadPdfs(); }, Qt::QueuedConnection);
  QObject::connect(collectAndDownloadAction_, &QAction::triggered, this, [this] { OnCollectAndDownload(); },
                   Qt::QueuedConnection);
  QObject::connect(stopDownloadAction_, &QAction::triggered, this, [this] { OnStopDownloading(); });

  // Ctrl+O, Ctrl+V and Delete work anywhere in the window, the list included.
  const auto addFileItem = [this](const char* text, const QKeySequence& key, auto handler) {
    QAction* action = fileMenu_->addAction(QString::fromUtf8(text));
    if (!key.isEmpty()) action->setShortcut(key);
    QObject::connect(action, &QAction::triggered, this, handler);
    return action;
  };
  addFileItem("打开 DOI 文件…", QKeySequence::Open, [this] { OnOpenFiles(); });
  addFileItem("从剪贴板粘贴 DOI", QKeySequence::Paste, [this] { OnPasteDois(); });
  fileMenu_->addSeparator();
  listEdits_ = {
      addFileItem("删除选中行", QKeySequence::Delete, [this] { OnDeleteSelectedRows(); }),
      addFileItem("删除重复行", {}, [this] { OnRemoveDuplicateRows(); }),
      addFileItem("清空列表", {}, [this] { OnClearList(); }),
  };
  fileMenu_->addSeparator();
  listEdits_.push_back(addFileItem("导出到…", {}, [this] { OnExportTo(); }));
  listEdits_.push_back(addFileItem("打开导出文件夹", {}, [this] { OnOpenExportFolder(); }));
  fileMenu_->addSeparator();
  fileMenu_->addAction(downloadAction_);
  // Copying belongs to the list: Ctrl+C elsewhere (a dialog's field) keeps
  // its own meaning.
  auto* copy = new QAction(QStringLiteral("复制"), 超级列表框1View);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  超级列表框1View->addAction(copy);
  QObject::connect(copy, &QAction::triggered, this, [this] { OnCopyRows(); });
  超级列表框1View->setSelectionMode(QAbstractItemView::ExtendedSelection);
  programFolder_ = RunDirectory();
  dialogs_ = {
      .openFiles =
          [this] {
            return QFileDialog::getOpenFileNames(this, QStringLiteral("打开 DOI 文件"), QString(),
                                                 QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
          },
      .exportFolder =
          [this](const QString& start) {
            return QFileDialog::getExistingDirectory(this, QStringLiteral("导出到"), start);
          },
      .downloadFolder =
          [this](const QString& start) {
            return QFileDialog::getExistingDirectory(this, QStringLiteral("下载 PDF 到文件夹"), start);
          },
  };

  QMenu* settings = menuBar_->addMenu(QStringLiteral("设置"));
  QObject::connect(settings->addAction(QStringLiteral("镜像地址…")), &QAction::triggered, this,
                   [this] { OnSetMirror(); });
  statusBar_->setSizeGripEnabled(false);
  // A permanent widget: the run's messages do not hide it.
  statusBar_->addPermanentWidget(listFileWarning_);
  listFileWarning_->hide();
  statusBar_->addPermanentWidget(progressBar_);
  progressBar_->setMaximumWidth(120);
  progressBar_->hide();

  // The list fills the client area between the menu bar and the status bar,
  // and follows the window when it is resized.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar_);
  layout->addWidget(超级列表框1View);
  layout->addWidget(statusBar_);

  QObject::connect(超级列表框1View, &QWidget::customContextMenuRequested, this,
                   [this] { OnListRightClick(); });
  // Queued, so the mirror dialog a run may ask first opens from the event
  // loop and not from inside the menu's own event handling.
  QObject::connect(collectAction_, &QAction::triggered, this, [this] { OnCollectLinks(); },
                   Qt::QueuedConnection);
  QObject::connect(collectMissingAction_, &QAction::triggered, this, [this] { OnCollectMissingLinks(); },
                   Qt::QueuedConnection);
  QObject::connect(exportAction_, &QAction::triggered, this, [this] { OnExportLinks(); });
  QObject::connect(stopAction_, &QAction::triggered, this, [this] { OnStopCollecting(); });
  拖放对象1.SetFileEvent([this](const Text& path) { OnFileDropped(path); });

  intake_ = std::make_unique<IntakeQueue>(IntakeQueue::Events{
      .deliver =
          [this](IntakeQueue::Id, TextList&& lines) {
            // The copy for the list file is made here, off the GUI thread.
            std::vector<std::string> stored;
            if (keepsListFile_) stored.assign(lines.begin(), lines.end());
            Post([this, lines = std::move(lines), stored = std::move(stored)]() mutable {
              AppendRows(超级列表框1, std::move(lines));
              if (listFile_) listFile_->Take(std::move(stored));
              intake_->BatchTaken();
            });
          },
      .finished =
          [this](IntakeQueue::Id, const IntakeSource& source, const std::string& error) {
            Post([this, source, error] { IntakeFinished(source, error); });
          },
      // Room for the whole file at once: appending a batch then never moves
      // the rows already there, which for a long list held this thread up.
      // Its pages are mapped here, off the GUI thread.
      .expect =
          [this](IntakeQueue::Id, std::size_t lines) {
            Post([this, room = RoomForRows(lines)]() mutable { 超级列表框1.AdoptRoom(std::move(room)); });
          }});
}

HarvestWindow::~HarvestWindow() {
  // The job's hooks and the intake post to this window, and both write to
  // the list file: neither may outlive it. The file gets every write asked
  // for before it closes, the rows shown of a file cut short by the close
  // included. A restore stops where it is; an export under way is written
  // to its end, as it reads the rows.
  restore_.reset();
  if (exportThread_.joinable()) exportThread_.join();
  intake_.reset();
  job_.reset();
  listFile_.reset();
}

void HarvestWindow::ListFileWritten(const std::string& error) {
  if (error.empty()) {
    listFileWarning_->hide();
    listFileWarning_->clear();
    return;
  }
  listFileWarning_->setText(FromUtf8(ConcatTexts("列表文件无法写入（", error, "），改动只在内存中")));
  listFileWarning_->setToolTip(listFileWarning_->text());
  listFileWarning_->show();
}

void HarvestWindow::ListFileReport(const std::string& error) {
  if (listFile_ && listFile_->readOnly()) return;
  if (!error.empty()) {
    listFileFailing_ = true;
  } else if (listFileFailing_) {
    // Writes that failed left the file behind the list, and the ones that
    // worked since may have landed on the wrong rows. A job under way keeps
    // its own rows' results; the list is written whole once it has ended
    // and all its results are shown.
    listFileFailing_ = false;
    if (job_) {
      resyncDue_ = true;
    } else {
      ResyncListFile();
    }
  }
  ListFileWritten(error);
}

void HarvestWindow::ResyncListFile() {
  resyncDue_ = false;
  if (!listFile_) return;
  const HarvestList& list = 超级列表框1.list();
  std::vector<StoreRow> rows;
  rows.reserve(list.rows.size());
  for (const HarvestRow& row : list.rows) rows.push_back(StoredFormOf(row));
  listFile_->Replace(std::move(rows));
}

QString HarvestWindow::ListFileWarning() const {
  return listFileWarning_->isHidden() ? QString() : listFileWarning_->text();
}

void HarvestWindow::TakeFilesFromAnotherStart(const std::vector<std::string>& files) {
  for (const std::string& file : files) OnFileDropped(file);
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void HarvestWindow::OnWindowCreated() {
  // A failed registration leaves the window without drops; nothing else
  // depends on it.
  RegisterDropWindow(&拖放对象1, GetWindowHandle(this));
}

void HarvestWindow::OnListRightClick() { PopUpMenu(菜单); }

void HarvestWindow::OnFileDropped(const Text& path) {
  ++pendingIntakes_;
  intake_->Add({.path = path});
}

void HarvestWindow::IntakeFinished(const IntakeSource& source, const std::string& error) {
  --pendingIntakes_;
  if (!error.empty()) {
    const QString name =
        QFileInfo(QString::fromLocal8Bit(source.path.data(), static_cast<qsizetype>(source.path.size()))).fileName();
    intakeFailures_.append(QStringLiteral("无法读取 %1：%2").arg(name, FromUtf8(error)));
  }
  // A file's rows go to the list file in one transaction.
  if (listFile_) listFile_->Flush();
  // One message once the files dropped together are in: every failure, then the count.
  if (pendingIntakes_ == 0) ShowRowCount();
}

void HarvestWindow::ShowRowCount() {
  QString text = intakeFailures_.join(QStringLiteral("；"));
  intakeFailures_.clear();
  if (!text.isEmpty()) text += QStringLiteral("。");
  // During a run the status bar shows the run's progress; a failure still shows.
  if (job_ && text.isEmpty()) return;
  statusBar_->showMessage(text + QStringLiteral("共 %1 行").arg(GetRowCount(超级列表框1)));
}

void HarvestWindow::dragEnterEvent(QDragEnterEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dragMoveEvent(QDragMoveEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dropEvent(QDropEvent* event) { 拖放对象1.Drop(event); }

Text HarvestWindow::MirrorHost() const {
  return ChooseMirrorHost(mirrorOption_, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
}

bool HarvestWindow::OnSetMirror() {
  // The setting keeps the hosts comma-separated; the dialog shows one a line.
  QString answer = FromUtf8(MirrorHost()).replace(QLatin1Char(','), QLatin1Char('\n'));
  for (;;) {
    bool ok = false;
    answer = QInputDialog::getMultiLineText(
        this, QStringLiteral("镜像地址"),
        QStringLiteral("镜像网站的主机名或 IP 地址，可带端口，前面可加 https:// 或 http://（不加即 http），"
                       "每行一个，按顺序使用："),
        answer, &ok);
    if (!ok) return false;
    const std::string value = answer.toStdString();
    TextList hosts;
    std::string why;
    if (ParseMirrorHosts(value, &hosts, &why)) {
      const Text setting = JoinTexts(hosts, ",");
      mirrorOption_ = setting;  // the user's choice now beats the option and the variable
      std::string error;
      if (!SaveMirror(setting, &error)) {
        QMessageBox::warning(this, QStringLiteral("镜像地址"),
                             FromUtf8(ConcatTexts(error, "。这次仍使用 ", setting, "。")));
      }
      return true;
    }
    QMessageBox::warning(this, QStringLiteral("镜像地址"), FromUtf8(why));
  }
}

std::optional<Text> HarvestWindow::KnownExportFolder() const {
  if (std::optional<std::string> chosen = LoadExportFolder()) return *chosen;
  // An installed program's folder is no place for the exports, even for
  // root, who may write there.
  if (std::optional<Text> own = ProgramFolderForFiles(programFolder_)) return *own;
  return std::nullopt;
}

std::optional<Text> HarvestWindow::AskExportFolder() {
  std::optional<std::string> start = LoadExportFolder();
  const QString chosen = dialogs_.exportFolder(
      start ? FileName(*start) : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  if (chosen.isEmpty()) {
    statusBar_->showMessage(QStringLiteral("已取消，没有导出"));
    return std::nullopt;
  }
  const Text folder = FileNameBytes(chosen);
  std::string error;
  if (!SaveExportFolder(folder, &error)) {
    QMessageBox::warning(this, QStringLiteral("导出到"), FromUtf8(ConcatTexts(error, "。这次仍导出到 ", folder, "。")));
  }
  return folder;
}

void HarvestWindow::OnExportLinks() {
  std::optional<Text> folder = KnownExportFolder();
  if (!folder) folder = AskExportFolder();
  if (folder) ExportInto(*folder);
}

void HarvestWindow::OnExportTo() {
  if (job_) return;
  if (const std::optional<Text> folder = AskExportFolder()) ExportInto(*folder);
}

void HarvestWindow::OnOpenExportFolder() {
  if (job_) return;
  const std::optional<Text> folder = lastExportFolder_ ? lastExportFolder_ : KnownExportFolder();
  if (!folder) {
    statusBar_->showMessage(QStringLiteral("还没有导出文件夹：请先导出"));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(FileName(*folder)))) {
    statusBar_->showMessage(QStringLiteral("无法打开 %1").arg(FileName(*folder)));
  }
}

void HarvestWindow::EnableListEdits(bool enabled) {
  for (QAction* action : listEdits_) action->setEnabled(enabled);
}

void HarvestWindow::OnOpenFiles() {
  for (const QString& file : dialogs_.openFiles()) OnFileDropped(FileNameBytes(file));
}

void HarvestWindow::OnPasteDois() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) {
    statusBar_->showMessage(QStringLiteral("剪贴板里没有文字"));
    return;
  }
  ++pendingIntakes_;
  intake_->Add({.bytes = text.toStdString()});
}

std::vector<int> HarvestWindow::SelectedRows() const {
  // From the selection's ranges, not its indexes: a whole list selected is
  // a single range.
  std::vector<int> rows;
  for (const QItemSelectionRange& range : 超级列表框1View->selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void HarvestWindow::RemoveRows(const std::vector<int>& ascendingRows) {
  if (job_ || ListHeld() || ascendingRows.empty()) return;
  if (listFile_) listFile_->Delete(ascendingRows);
  超级列表框1.RemoveRows(ascendingRows);
  ShowRowCount();
}

void HarvestWindow::OnDeleteSelectedRows() { RemoveRows(SelectedRows()); }

void HarvestWindow::OnRemoveDuplicateRows() {
  if (job_ || ListHeld()) return;
  const std::vector<int> repeated = RepeatedRows(超级列表框1.list());
  if (repeated.empty()) {
    statusBar_->showMessage(QStringLiteral("没有重复的 DOI。共 %1 行").arg(GetRowCount(超级列表框1)));
    return;
  }
  RemoveRows(repeated);
  statusBar_->showMessage(
      QStringLiteral("删除了 %1 行重复的 DOI。共 %2 行").arg(repeated.size()).arg(GetRowCount(超级列表框1)));
}

void HarvestWindow::OnClearList() {
  if (job_ || ListHeld()) return;
  const auto clear = [this] {
    if (job_ || ListHeld()) return;
    if (listFile_) listFile_->Clear();
    超级列表框1.Clear();
    ShowRowCount();
  };
  if (GetRowCount(超级列表框1) == 0) {
    clear();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("清空列表"),
                              QStringLiteral("清空列表中的 %1 行？").arg(GetRowCount(超级列表框1)),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, this, [box, clear] {
    if (box->standardButton(box->clickedButton()) == QMessageBox::Yes) clear();
  });
  box->open();
}

void HarvestWindow::OnCopyRows() {
  QString text;
  for (int row : SelectedRows()) {
    // Decoded for the clipboard only; the cells keep their bytes.
    text += FromUtf8(CellText(超级列表框1.list(), row, 0)) + QLatin1Char('\t') +
            FromUtf8(CellText(超级列表框1.list(), row, 1)) + QLatin1Char('\n');
  }
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

