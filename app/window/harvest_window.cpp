#include "app/window/harvest_window.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <cstdlib>
#include <memory>
#include <utility>

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDropEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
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

#include "app/batch/program_folder.h"
#include "app/batch/settings.h"
#include "app/window/window_dialogs.h"
#include "app/window/window_text.h"
#include "engine/collect.h"
#include "domain/doi.h"
#include "engine/export.h"
#include "domain/harvest_list.h"
#include "domain/intake.h"
#include "domain/mirror.h"
#include "listfile/row_store.h"
#include "domain/doi_import.h"
#include "runtime/files.h"


HarvestWindow::HarvestWindow(QWidget* parent)
    : QWidget(parent),
      超级列表框1("DOI", "下载链接"),
      超级列表框1View(CreateReportView(&超级列表框1, {150, 200, 260, 120}, this)),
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
      fileMenu_(menuBar_->addMenu(QStringLiteral("文件(&F)"))),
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
  addFileItem("导入参考文献…", {}, [this] { OnImportReferences(); });
  addFileItem("从剪贴板提取 DOI", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), [this] { OnExtractFromClipboard(); });
  fileMenu_->addSeparator();
  listEdits_ = {
      addFileItem("删除选中行", QKeySequence::Delete, [this] { OnDeleteSelectedRows(); }),
      addFileItem("删除重复行", {}, [this] { OnRemoveDuplicateRows(); }),
      addFileItem("清空列表", {}, [this] { OnClearList(); }),
  };
  undoAction_ = addFileItem("撤销删除", QKeySequence::Undo, [this] { OnUndoRemoval(); });
  undoAction_->setEnabled(false);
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
          [this](FilesAnswer done) {
            AskForFiles(this, QStringLiteral("打开 DOI 文件"), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"),
                        std::move(done));
          },
      .exportFolder =
          [this](const QString& start, FolderAnswer done) {
            AskForFolder(this, QStringLiteral("导出到"), start, std::move(done));
          },
      .downloadFolder =
          [this](const QString& start, FolderAnswer done) {
            AskForFolder(this, QStringLiteral("下载 PDF 到文件夹"), start, std::move(done));
          },
  };

  QMenu* settings = menuBar_->addMenu(QStringLiteral("设置(&S)"));
  QObject::connect(settings->addAction(QStringLiteral("镜像地址…")), &QAction::triggered, this,
                   [this] { OnSetMirror(); });
  QObject::connect(settings->addAction(QStringLiteral("代理…")), &QAction::triggered, this, [this] { OnSetProxy(); });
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
            std::size_t notDoi = 0;
            std::size_t manyDois = 0;
            for (const Text& line : lines) {
              const std::size_t dois = CountLineDois(line);
              notDoi += dois == 0 ? 1 : 0;
              manyDois += dois > 1 ? 1 : 0;
            }
            Post([this, lines = std::move(lines), stored = std::move(stored), notDoi, manyDois]() mutable {
              intakeRows_ += lines.size();
              intakeNotDoi_ += notDoi;
              intakeManyDois_ += manyDois;
              AppendRows(超级列表框1, std::move(lines));
              if (listFile_) listFile_->Take(std::move(stored));
              intake_->BatchTaken();
            });
          },
      .finished =
          [this](IntakeQueue::Id, const IntakeSource& source, const std::string& error, const ListNotes& notes) {
            Post([this, source, error, notes] {
              intakeNotes_.nulBytes += notes.nulBytes;
              intakeNotes_.longLines += notes.longLines;
              IntakeFinished(source, error);
            });
          },
      // Room for the whole file at once: appending a batch then never moves
      // the rows already there, which for a long list held this thread up.
      // Its pages are mapped here, off the GUI thread.
      .expect =
          [this](IntakeQueue::Id, std::size_t lines) {
            Post([this, room = RoomForRows(lines)]() mutable { 超级列表框1.AdoptRoom(std::move(room)); });
          }});
  proxy_ = LoadSavedProxy().value_or(ProxySetting{});
  BuildCommands();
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
  } else if (source.import && intakeRows_ == 0) {
    intakeFailures_.append(QStringLiteral("没有找到 DOI"));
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
  const std::size_t notDoi = std::exchange(intakeNotDoi_, 0);
  const std::size_t manyDois = std::exchange(intakeManyDois_, 0);
  const Text notes = ListNotesText(std::exchange(intakeNotes_, {}));
  intakeRows_ = 0;
  // During a run the status bar shows the run's progress; a failure still shows.
  if (job_ && text.isEmpty()) return;
  text += QStringLiteral("共 %1 行").arg(GetRowCount(超级列表框1));
  if (notDoi > 0) text += QStringLiteral("，其中 %1 行不是 DOI").arg(notDoi);
  if (manyDois > 0) {
    text += (notDoi > 0 ? QStringLiteral("，") : QStringLiteral("，其中 ")) +
            QStringLiteral("%1 行有多个 DOI（只问第一个）").arg(manyDois);
  }
  if (!notes.empty()) text += QStringLiteral("；") + FromUtf8(notes);
  statusBar_->showMessage(text);
}

void HarvestWindow::dragEnterEvent(QDragEnterEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dragMoveEvent(QDragMoveEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dropEvent(QDropEvent* event) { 拖放对象1.Drop(event); }

Text HarvestWindow::MirrorHost() const {
  return ChooseMirrorHost(mirrorOption_, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
}

std::optional<Text> HarvestWindow::KnownExportFolder() const {
  if (std::optional<std::string> chosen = LoadExportFolder()) return *chosen;
  // An installed program's folder is no place for the exports, even for
  // root, who may write there.
  if (std::optional<Text> own = ProgramFolderForFiles(programFolder_)) return *own;
  return std::nullopt;
}

void HarvestWindow::AskExportFolder(const QString& why) {
  std::optional<std::string> start = LoadExportFolder();
  dialogs_.exportFolder(start ? FileName(*start) : UsersDocumentsFolder(), [this, why](const QString& chosen) {
    if (chosen.isEmpty()) {
      statusBar_->showMessage(why.isEmpty() ? QStringLiteral("已取消，没有导出") : why + QStringLiteral("；没有导出"));
      return;
    }
    const Text folder = FileNameBytes(chosen);
    std::string error;
    if (!SaveExportFolder(folder, &error)) {
      ShowWarning(this, QStringLiteral("导出到"), FromUtf8(ConcatTexts(error, "。这次仍导出到 ", folder, "。")));
    }
    ExportInto(folder);
  });
}

void HarvestWindow::OnExportLinks() {
  if (const std::optional<Text> folder = KnownExportFolder()) {
    ExportInto(*folder);
  } else {
    AskExportFolder();
  }
}

void HarvestWindow::OnExportTo() {
  if (job_) return;
  AskExportFolder();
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
  undoAction_->setEnabled(enabled && !removed_.empty());
}

void HarvestWindow::OnOpenFiles() {
  dialogs_.openFiles([this](const QStringList& files) {
    for (const QString& file : files) OnFileDropped(FileNameBytes(file));
  });
}

void HarvestWindow::OnPasteDois() { TakeInClipboard(false); }

void HarvestWindow::TakeInClipboard(bool extract) {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) {
    statusBar_->showMessage(QStringLiteral("剪贴板里没有文字"));
    return;
  }
  ++pendingIntakes_;
  intake_->Add({.bytes = text.toStdString(), .import = extract ? std::make_shared<DoiImport>() : nullptr});
}

std::vector<int> HarvestWindow::SelectedRows() const {
  // From the selection's ranges, not its indexes: a whole list selected is
  // a single range.
  std::vector<int> rows;
  for (const QItemSelectionRange& range : 超级列表框1View->selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(ListRow(range.model()->index(row, 0)));
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void HarvestWindow::RemoveRows(const std::vector<int>& ascendingRows) {
  if (job_ || ListHeld() || ascendingRows.empty()) return;
  KeepForUndo(ascendingRows);
  if (listFile_) listFile_->Delete(ascendingRows);
  超级列表框1.RemoveRows(ascendingRows);
  ShowRowCount();
}

void HarvestWindow::OnDeleteSelectedRows() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || job_) return;
  RemoveRows(rows);
  statusBar_->showMessage(QStringLiteral("删除了 %1 行（Ctrl+Z 撤销）。共 %2 行").arg(rows.size()).arg(GetRowCount(超级列表框1)));
}

void HarvestWindow::OnRemoveDuplicateRows() {
  if (job_ || ListHeld()) return;
  const std::vector<int> repeated = RepeatedRows(超级列表框1.list());
  if (repeated.empty()) {
    statusBar_->showMessage(QStringLiteral("没有重复的 DOI。共 %1 行").arg(GetRowCount(超级列表框1)));
    return;
  }
  RemoveRows(repeated);
  statusBar_->showMessage(QStringLiteral("删除了 %1 行重复的 DOI（Ctrl+Z 撤销）。共 %2 行")
                              .arg(repeated.size())
                              .arg(GetRowCount(超级列表框1)));
}

void HarvestWindow::OnClearList() {
  if (job_ || ListHeld()) return;
  const auto clear = [this] {
    if (job_ || ListHeld()) return;
    const int rows = GetRowCount(超级列表框1);
    if (listFile_) listFile_->Clear();
    KeepClearedForUndo();
    statusBar_->showMessage(rows == 0 ? QStringLiteral("共 0 行") : QStringLiteral("清空了 %1 行（Ctrl+Z 撤销）").arg(rows));
  };
  if (GetRowCount(超级列表框1) == 0) {
    clear();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("清空列表"),
                              QStringLiteral("清空列表中的 %1 行？").arg(GetRowCount(超级列表框1)),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setDefaultButton(QMessageBox::No);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("清空"));
  box->button(QMessageBox::No)->setText(QStringLiteral("取消"));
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

