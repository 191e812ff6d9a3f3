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
#include <QLockFile>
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

#include "app/settings.h"
#include "harvest/harvest_list.h"
#include "harvest/export.h"
#include "harvest/intake.h"
#include "harvest/mirror.h"
#include "runtime/files.h"
#include "store/store_thread.h"

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FileName(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

Text FileNameBytes(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

HarvestWindow::HarvestWindow(QWidget* parent)
    : QWidget(parent),
      超级列表框1("DOI", "下载链接"),
      超级列表框1View(CreateReportView(&超级列表框1, {150, 200, 200}, this)),
      菜单(new QMenu(QStringLiteral("菜单"), this)),
      拖放对象1(),
      collectAction_(菜单->addAction(QStringLiteral("采链接"))),
      collectMissingAction_(nullptr),
      stopAction_(new QAction(QStringLiteral("停止采集"), this)),
      downloadAction_(nullptr),
      stopDownloadAction_(new QAction(QStringLiteral("停止下载"), this)),
      progressBar_(new QProgressBar(this)),
      menuBar_(new QMenuBar(this)),
      fileMenu_(menuBar_->addMenu(QStringLiteral("文件"))),
      statusBar_(new QStatusBar(this)),
      listFileWarning_(new QLabel(this)) {
  setWindowTitle(QString());
  move(50, 50);
  resize(356, 370);
  QAction* exportAction = 菜单->addAction(QStringLiteral("导出下载链接"));
  collectMissingAction_ = 菜单->addAction(QStringLiteral("采未采集到的"));
  downloadAction_ = 菜单->addAction(QStringLiteral("下载 PDF…"));
  QObject::connect(downloadAction_, &QAction::triggered, this, [this] { OnDownloadPdfs(); }, Qt::QueuedConnection);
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
  QObject::connect(exportAction, &QAction::triggered, this, [this] { OnExportLinks(); });
  QObject::connect(stopAction_, &QAction::triggered, this, [this] { OnStopCollecting(); });
  拖放对象1.SetFileEvent([this](const Text& path) { OnFileDropped(path); });

  intake_ = std::make_unique<IntakeQueue>(IntakeQueue::Events{
      .deliver =
          [this](IntakeQueue::Id, TextList&& lines) {
            // The copy for the list file is made here, off the GUI thread.
            std::vector<std::string> stored;
            if (listFile_) stored.assign(lines.begin(), lines.end());
            Post([this, lines = std::move(lines), stored = std::move(stored)]() mutable {
              AppendRows(超级列表框1, std::move(lines));
              if (listFile_) takenRows_.push_back(std::move(stored));
              intake_->BatchTaken();
            });
          },
      .finished =
          [this](IntakeQueue::Id, const IntakeSource& source, const std::string& error) {
            Post([this, source, error] { IntakeFinished(source, error); });
          },
      // Room for the whole file at once: appending a batch then never moves
      // the rows already there, which for a long list held this thread up.
      .expect = [this](IntakeQueue::Id,
                       std::size_t lines) { Post([this, lines] { 超级列表框1.ReserveRows(lines); }); }});
}

HarvestWindow::~HarvestWindow() {
  // The run's hooks and the intake post to this window, and both write to
  // the list file: neither may outlive it. The file gets every write asked
  // for before it closes.
  intake_.reset();
  run_.reset();
  download_.reset();
  // The rows shown of a file cut short by the close are kept too.
  FlushTakenRows();
  listFile_.reset();
}

bool HarvestWindow::OpenListFile(const std::string& dataFolder) {
  const QString folder = QString::fromStdString(dataFolder);
  std::string error;
  if (!QDir().mkpath(folder)) {
    error = "无法建立文件夹 " + dataFolder;
  } else {
    // One window per folder: a lock left by a killed window is taken over.
    auto lock = std::make_unique<QLockFile>(folder + QStringLiteral("/doi-harvest.lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
      if (lock->error() == QLockFile::LockFailedError) return false;
      error = "无法锁定 " + dataFolder + "/doi-harvest.lock";
    } else {
      listLock_ = std::move(lock);
    }
  }
  if (!error.empty()) {
    ListFileWritten(error);
    return true;
  }

  StoreOpening opening = OpenStore(dataFolder + "/" + std::string(kListFileName));
  if (!opening.store) {
    ListFileWritten(opening.error);
    return true;
  }
  QString said;
  if (!opening.movedAsideTo.empty()) {
    said = FromUtf8(ConcatTexts("列表文件无法使用（", opening.movedReason, "），已移到 ", opening.movedAsideTo,
                                "，列表从空开始"));
  } else {
    HarvestList restored;
    restored.rows.reserve(static_cast<std::size_t>(opening.store->RowCount()));
    const bool read = opening.store->ReadRows(
        [&restored](const StoreRowView& row) {
          // The row's outcome comes back whole: what it says, and what its
          // link is relative to, which a download after a restart needs.
          restored.rows.push_back(HarvestRow{
              .doi = Text(row.doi),
              .link = Text(row.link),
              .outcome = {.kind = OutcomeKindFromStored(row.outcome),
                          .reason = Text(row.reason),
                          .host = Text(row.host),
                          .requestedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(row.timeMs)),
                          .pageUrl = Text(row.pageUrl)},
              .file = {.kind = FileKindFromStored(row.fileOutcome),
                       .reason = Text(row.fileReason),
                       .name = Text(row.fileName)}});
        },
        &error);
    if (!read) {
      // Damage further in: what was read stays, the file is left as it is
      // and nothing more is written to it.
      said = FromUtf8(ConcatTexts("列表文件读取失败：", error));
      ListFileWritten(error);
      opening.store.reset();
    } else if (!restored.rows.empty()) {
      said = QStringLiteral("已恢复上次的 %1 行").arg(restored.rows.size());
    }
    超级列表框1.ReplaceList(std::move(restored));
  }
  if (!said.isEmpty()) statusBar_->showMessage(said);
  if (opening.store) {
    listFile_ = std::make_unique<StoreThread>(std::move(opening.store), [this](const std::string& writeError) {
      Post([this, writeError] { ListFileReport(writeError); });
    });
  }
  return true;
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
  if (!error.empty()) {
    listFileFailing_ = true;
  } else if (listFileFailing_) {
    // Writes that failed left the file behind the list, and the ones that
    // worked since may have landed on the wrong rows.
    listFileFailing_ = false;
    ResyncListFile();
  }
  ListFileWritten(error);
}

void HarvestWindow::WriteListFile(StoreThread::WriteFunction write) {
  if (!listFile_) return;
  FlushTakenRows();
  listFile_->Post(std::move(write));
}

void HarvestWindow::FlushTakenRows() {
  if (!listFile_ || takenRows_.empty()) return;
  listFile_->Post([batches = std::move(takenRows_)](Store& store, std::string* error) mutable {
    std::vector<std::string> rows;
    std::size_t count = 0;
    for (const auto& batch : batches) count += batch.size();
    rows.reserve(count);
    for (auto& batch : batches) {
      for (std::string& row : batch) rows.push_back(std::move(row));
      batch = {};
    }
    return store.AppendRows(rows, error);
  });
  takenRows_.clear();
}

void HarvestWindow::ResyncListFile() {
  if (!listFile_) return;
  const HarvestList& list = 超级列表框1.list();
  std::vector<StoreRow> rows;
  rows.reserve(list.rows.size());
  for (const HarvestRow& row : list.rows) {
    // The status of the row being fetched is no link.
    rows.push_back({.doi = row.doi,
                    .result = {.link = row.link == kFetchingStatus ? std::string() : row.link,
                               .outcome = static_cast<int>(row.outcome.kind),
                               .reason = row.outcome.reason,
                               .host = row.outcome.host}});
  }
  takenRows_.clear();  // in the list already
  listFile_->Post([rows = std::move(rows)](Store& store, std::string* error) { return store.ReplaceRows(rows, error); });
  // Counted after the write is queued: a run that sees the new count
  // queues its result after this write.
  ++resyncs_;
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
  FlushTakenRows();
  // One message once the files dropped together are in: every failure, then the count.
  if (pendingIntakes_ == 0) ShowRowCount();
}

void HarvestWindow::ShowRowCount() {
  QString text = intakeFailures_.join(QStringLiteral("；"));
  intakeFailures_.clear();
  if (!text.isEmpty()) text += QStringLiteral("。");
  // During a run the status bar shows the run's progress; a failure still shows.
  if (running() && text.isEmpty()) return;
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

template <typename F>
void HarvestWindow::Post(F f) {
  // Queued to this object: calls from the run's thread arrive in the order
  // they were made, and are dropped if the window is gone.
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void HarvestWindow::OnCollectLinks() { StartRun(std::nullopt); }

void HarvestWindow::OnCollectMissingLinks() { StartRun(RowsWithoutLink(超级列表框1.list())); }

void HarvestWindow::StartRun(std::optional<std::vector<int>> visit) {
  if (running() || downloading()) return;
  const Text setting = MirrorHost();
  TextList hosts;
  std::string why;
  if (!setting.empty() && !ParseMirrorHosts(setting, &hosts, &why)) {
    QMessageBox::warning(this, QStringLiteral("镜像地址"), FromUtf8(why));
    hosts.clear();
  }
  if (hosts.empty()) {
    if (!OnSetMirror() || !ParseMirrorHosts(MirrorHost(), &hosts)) return;
  }
  // A second run may have started while the dialogs were open.
  if (running() || downloading()) return;

  // The run's results address rows of the file: every row it visits must be
  // there first, also those of a file still being taken in.
  FlushTakenRows();
  progress_ = RunProgress();
  // The link a row's visit ended with, from linkChanged to rowDone; both run
  // on the run's thread, one row after the other.
  const auto lastLink = std::make_shared<Text>();
  CollectHooks hooks{
      .rowStarted = [this](int, int total) { Post([this, total] { ShowFetching(total); }); },
      .linkChanged =
          [this, lastLink](int row, const Text& cell) {
            if (cell != kFetchingStatus) *lastLink = cell;
            Post([this, row, cell] { SetCellText(超级列表框1, row, 1, cell); });
          },
      .waiting =
          [this](int row, std::string_view host, int secondsLeft) {
            Post([this, row, host = Text(host), secondsLeft] { ShowWaiting(row, host, secondsLeft); });
          },
      .rowDone =
          [this, lastLink](const RowResult& result) {
            // On the run's thread: the result is committed before the run
            // goes on to its pause.
            const int generation = resyncs_.load();
            if (listFile_) {
              StoredResult stored{.link = *lastLink,
                                  .outcome = static_cast<int>(result.outcome.kind),
                                  .reason = result.outcome.reason,
                                  .host = result.outcome.host,
                                  .timeMs = RequestedAtMs(result.outcome),
                                  .pageUrl = result.outcome.pageUrl};
              listFile_->Write([row = result.row, &stored](Store& store, std::string* error) {
                return store.SetRowResult(row, stored, error);
              });
            }
            Post([this, result, generation] { RowDone(result, generation); });
          },
      .holding = [this](const Text& question) { Post([this, question] { AskHold(question); }); },
      .finished = [this](const RunSummary& summary) { Post([this, summary] { RunEnded(summary); }); },
  };
  // The rows to visit are chosen when the menu item was, not after the
  // dialogs.
  run_ = std::make_unique<CollectionRun>(超级列表框1.list(), MirrorsOf(hosts), std::move(hooks), seams_,
                                         std::move(visit));
  EnableStarts();
  菜单->addAction(stopAction_);
  run_->Start();
}

void HarvestWindow::ShowFetching(int total) {
  // Counted in the run's own rows: a run over the rows without a link
  // counts only those.
  QString text = QStringLiteral("正在采集第 %1/%2 行，已找到 %3 个链接").arg(progress_.visited() + 1).arg(total).arg(progress_.found());
  if (progress_.visited() > 0) text += QStringLiteral("，剩余约 %1").arg(FromUtf8(FormatDuration(progress_.TimeLeft())));
  statusBar_->showMessage(text);
  progressBar_->setRange(0, total);
  progressBar_->setValue(progress_.visited());
  progressBar_->show();
}

void HarvestWindow::ShowWaiting(int row, const Text& host, int secondsLeft) {
  statusBar_->showMessage(QStringLiteral("镜像 %1 限流，%2 秒后重试第 %3 行")
                              .arg(FromUtf8(host))
                              .arg(secondsLeft)
                              .arg(row + 1));
}

void HarvestWindow::RowDone(const RowResult& result, int generation) {
  progress_.Add(result);
  超级列表框1.SetRowOutcome(result.row, result.outcome);
  if (generation != resyncs_.load()) {
    // The list was written whole meanwhile, perhaps over this result.
    const std::string_view link = CellText(超级列表框1.list(), result.row, 1);
    StoredResult stored{.link = std::string(link == kFetchingStatus ? std::string_view() : link),
                        .outcome = static_cast<int>(result.outcome.kind),
                        .reason = result.outcome.reason,
                        .host = result.outcome.host,
                        .timeMs = RequestedAtMs(result.outcome)};
    WriteListFile([row = result.row, stored = std::move(stored)](Store& store, std::string* error) {
      return store.SetRowResult(row, stored, error);
    });
  }
  // The counts show as soon as the row has its result, not only when the
  // next row starts.
  statusBar_->showMessage(QStringLiteral("已采集 %1/%2 行：%3")
                              .arg(result.visited)
                              .arg(result.total)
                              .arg(FromUtf8(FormatCounts(progress_.counts()))));
  progressBar_->setRange(0, result.total);
  progressBar_->setValue(result.visited);
  progressBar_->show();
}

void HarvestWindow::AskHold(const Text& question) {
  if (!run_ || closing_) return;
  // Opened, not exec()'d: the run waits for the answer on its own thread
  // and this thread runs no nested loop.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("采链接"), FromUtf8(question),
                              QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* goOn = box->addButton(QStringLiteral("继续采集"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("停止采集"), QMessageBox::RejectRole);
  QObject::connect(box, &QMessageBox::finished, this, [this, box, goOn] {
    holdBox_ = nullptr;
    if (run_) run_->AnswerHold(box->clickedButton() == goOn);
  });
  holdBox_ = box;
  statusBar_->showMessage(FromUtf8(question));
  box->open();
}

void HarvestWindow::RunEnded(const RunSummary& summary) {
  // The run's last act was to post this; its thread is ending.
  run_.reset();
  if (holdBox_) holdBox_->close();
  EnableStarts();
  菜单->removeAction(stopAction_);
  progressBar_->hide();
  if (closing_) return;
  statusBar_->showMessage(QStringLiteral("%1：访问 %2 行，找到 %3 个链接，用时 %4（%5）")
                              .arg(summary.completed ? QStringLiteral("采集完成") : QStringLiteral("采集已停止"))
                              .arg(summary.visited)
                              .arg(summary.found)
                              .arg(FromUtf8(FormatDuration(progress_.Elapsed())))
                              .arg(FromUtf8(FormatCounts(progress_.counts()))));
}

void HarvestWindow::OnStopCollecting() {
  if (run_) run_->Cancel();
}

std::optional<Text> HarvestWindow::KnownExportFolder() const {
  if (std::optional<std::string> chosen = LoadExportFolder()) return *chosen;
  if (CheckFolderWritable(programFolder_)) return programFolder_;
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
  if (running()) return;
  if (const std::optional<Text> folder = AskExportFolder()) ExportInto(*folder);
}

void HarvestWindow::ExportInto(const Text& folder) {
  const TextList failures = ExportLinks(超级列表框1.list(), folder);
  lastExportFolder_ = folder;
  if (!failures.empty()) {
    QMessageBox::warning(this, QStringLiteral("导出下载链接"), FromUtf8(JoinTexts(failures, "\n")));
    return;
  }
  // Counted by the export's own rule: the fetching status is no link.
  int collected = 0;
  for (const HarvestRow& row : 超级列表框1.list().rows) {
    if (!row.link.empty() && row.link != kFetchingStatus) ++collected;
  }
  statusBar_->showMessage(QStringLiteral("已导出：采集到 %1 条，没采集到 %2 条 → %3")
                              .arg(collected)
                              .arg(GetRowCount(超级列表框1) - collected)
                              .arg(FileName(folder)));
}

void HarvestWindow::OnOpenExportFolder() {
  if (running()) return;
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
  if (running() || ascendingRows.empty()) return;
  WriteListFile([rows = ascendingRows](Store& store, std::string* error) {
    return store.DeleteRows(std::set<std::int64_t>(rows.begin(), rows.end()), error);
  });
  超级列表框1.RemoveRows(ascendingRows);
  ShowRowCount();
}

void HarvestWindow::OnDeleteSelectedRows() { RemoveRows(SelectedRows()); }

void HarvestWindow::OnRemoveDuplicateRows() {
  if (running()) return;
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
  if (running()) return;
  const auto clear = [this] {
    if (running()) return;
    WriteListFile([](Store& store, std::string* error) { return store.Clear(error); });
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

void HarvestWindow::closeEvent(QCloseEvent* event) {
  if (run_ || download_) {
    // The run ends with the window: the request in flight is aborted and
    // the pause cut short, so the process can end at once.
    closing_ = true;
    if (run_) run_->Cancel();
    if (download_) download_->Cancel();
  }
  QWidget::closeEvent(event);
}

void HarvestWindow::EnableStarts() {
  const bool idle = !running() && !downloading();
  collectAction_->setEnabled(idle);
  collectMissingAction_->setEnabled(idle);
  downloadAction_->setEnabled(idle);
  // A download's results address rows by their place, as a run's do.
  EnableListEdits(idle);
}

void HarvestWindow::OnDownloadPdfs() {
  if (running() || downloading()) return;
  // A folder gone since starts the dialog in the documents folder instead.
  const std::optional<std::string> last = LoadDownloadFolder();
  const QString chosen = dialogs_.downloadFolder(
      last && QDir(FileName(*last)).exists() ? FileName(*last)
                                             : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  if (chosen.isEmpty() || running() || downloading()) return;
  const Text folder = FileNameBytes(chosen);
  std::string error;
  if (!SaveDownloadFolder(folder, &error)) {
    QMessageBox::warning(this, QStringLiteral("下载 PDF"), FromUtf8(ConcatTexts(error, "。这次仍下载到 ", folder, "。")));
  }
  StartDownload(folder);
}

void HarvestWindow::StartDownload(const std::string& folder) {
  // Each file's outcome addresses its row in the list file: every row must
  // be there first.
  FlushTakenRows();
  files_ = {.started = std::chrono::steady_clock::now()};
  // Told often, shown at most this often: the status line, not every read.
  const auto lastShown = std::make_shared<std::chrono::steady_clock::time_point>();
  DownloadHooks hooks{
      .fileStarted =
          [this](int row, int index, int total, const FileOutcome& planned) {
            if (listFile_) {
              StoredFile stored{.outcome = static_cast<int>(planned.kind), .reason = planned.reason, .name = planned.name};
              listFile_->Write([row, &stored](Store& store, std::string* error) { return store.SetRowFile(row, stored, error); });
            }
            Post([this, index, total, name = planned.name] {
              files_.done = index;
              files_.total = total;
              files_.name = name;
              files_.bytes = 0;
              files_.fileStarted = std::chrono::steady_clock::now();
              ShowFileProgress();
            });
          },
      .received =
          [this, lastShown](int, std::uint64_t bytes) {
            const auto now = std::chrono::steady_clock::now();
            if (now - *lastShown < std::chrono::milliseconds(200)) return;
            *lastShown = now;
            Post([this, bytes] {
              files_.bytes = bytes;
              ShowFileProgress();
            });
          },
      .fileDone =
          [this](const FileResult& result) {
            // Committed before the pause, as a row's result is.
            if (listFile_) {
              const FileOutcome& file = result.outcome;
              StoredFile stored{.outcome = static_cast<int>(file.kind), .reason = file.reason, .name = file.name};
              listFile_->Write(
                  [row = result.row, &stored](Store& store, std::string* error) { return store.SetRowFile(row, stored, error); });
            }
            Post([this, result] { FileDone(result); });
          },
      .finished = [this](const DownloadSummary& summary) { Post([this, summary] { DownloadEnded(summary); }); },
  };
  download_ = std::make_unique<DownloadRun>(超级列表框1.list(), folder, std::move(hooks), DownloadSeams{.delay = seams_.delay});
  EnableStarts();
  菜单->addAction(stopDownloadAction_);
  progressBar_->setRange(0, std::max<int>(1, static_cast<int>(RowsToDownload(超级列表框1.list()).size())));
  progressBar_->setValue(0);
  progressBar_->show();
  statusBar_->showMessage(QStringLiteral("开始下载到 %1").arg(FileName(folder)));
  download_->Start();
}

void HarvestWindow::ShowFileProgress() {
  using namespace std::chrono;
  const double elapsed = duration<double>(steady_clock::now() - files_.fileStarted).count();
  const double mib = static_cast<double>(files_.bytes) / (1024.0 * 1024.0);
  QString text = QStringLiteral("正在下载 %1（%2/%3）：%4 MB，%5 MB/s，已保存 %6 个")
                     .arg(FromUtf8(files_.name))
                     .arg(files_.done + 1)
                     .arg(files_.total)
                     .arg(mib, 0, 'f', 1)
                     .arg(elapsed > 0 ? mib / elapsed : 0.0, 0, 'f', 1)
                     .arg(files_.saved);
  if (files_.done > 0) {
    const auto perFile = (steady_clock::now() - files_.started) / files_.done;
    text += QStringLiteral("，剩余约 %1")
                .arg(FromUtf8(FormatDuration(duration_cast<seconds>(perFile * (files_.total - files_.done)))));
  }
  statusBar_->showMessage(text);
}

void HarvestWindow::FileDone(const FileResult& result) {
  超级列表框1.SetRowFile(result.row, result.outcome);
  files_.done = result.done;
  files_.total = result.total;
  if (result.outcome.kind == FileKind::kSaved) ++files_.saved;
  progressBar_->setRange(0, std::max(1, result.total));
  progressBar_->setValue(result.done);
  statusBar_->showMessage(QStringLiteral("已下载 %1/%2 个文件：%3 %4")
                              .arg(result.done)
                              .arg(result.total)
                              .arg(FromUtf8(result.outcome.name))
                              .arg(FromUtf8(result.outcome.reason)));
}

void HarvestWindow::DownloadEnded(const DownloadSummary& summary) {
  download_.reset();
  EnableStarts();
  菜单->removeAction(stopDownloadAction_);
  progressBar_->hide();
  if (closing_) return;
  const Text counts = ConcatTexts("保存 ", std::to_string(summary.saved), " 个 PDF，跳过 ",
                                  std::to_string(summary.skipped), " 个，失败 ", std::to_string(summary.failed), " 个");
  if (!summary.folderError.empty()) {
    statusBar_->showMessage(FromUtf8(summary.folderError));
  } else if (!summary.heldAt.empty()) {
    statusBar_->showMessage(FromUtf8(ConcatTexts("下载已停止：", summary.heldAt, "；", counts)));
  } else {
    statusBar_->showMessage(FromUtf8(ConcatTexts(summary.completed ? "下载完成：" : "下载已停止：", counts)));
  }
}

void HarvestWindow::OnStopDownloading() {
  if (download_) download_->Cancel();
}
