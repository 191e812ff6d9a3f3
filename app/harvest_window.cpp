#include "app/harvest_window.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include <QCloseEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "app/settings.h"
#include "harvest/export.h"
#include "harvest/intake.h"
#include "harvest/mirror.h"
#include "runtime/files.h"
#include "store/store_thread.h"

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
      menuBar_(new QMenuBar(this)),
      statusBar_(new QStatusBar(this)),
      listFileWarning_(new QLabel(this)) {
  setWindowTitle(QString());
  move(50, 50);
  resize(356, 370);
  QAction* exportAction = 菜单->addAction(QStringLiteral("导出下载链接"));
  collectMissingAction_ = 菜单->addAction(QStringLiteral("采未采集到的"));

  QMenu* settings = menuBar_->addMenu(QStringLiteral("设置"));
  QObject::connect(settings->addAction(QStringLiteral("镜像地址…")), &QAction::triggered, this,
                   [this] { OnSetMirror(); });
  statusBar_->setSizeGripEnabled(false);
  // A permanent widget: the run's messages do not hide it.
  statusBar_->addPermanentWidget(listFileWarning_);
  listFileWarning_->hide();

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
            // The file's rows go to the list file in one transaction once
            // the whole file is in; until then they are kept here.
            if (listFile_) intakeRows_.insert(intakeRows_.end(), lines.begin(), lines.end());
            Post([this, lines = std::move(lines)]() mutable {
              AppendRows(超级列表框1, std::move(lines));
              intake_->BatchTaken();
            });
          },
      .finished =
          [this](IntakeQueue::Id, const IntakeSource& source, const std::string& error) {
            if (listFile_ && !intakeRows_.empty()) {
              listFile_->Post([rows = std::move(intakeRows_)](Store& store, std::string* writeError) {
                return store.AppendRows(rows, writeError);
              });
              intakeRows_ = {};
            }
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
          restored.rows.push_back(HarvestRow{Text(row.doi), Text(row.link)});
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
      Post([this, writeError] { ListFileWritten(writeError); });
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
    answer = QInputDialog::getMultiLineText(this, QStringLiteral("镜像地址"),
                                            QStringLiteral("镜像网站的主机名或 IP 地址，可带端口，每行一个，按顺序使用："),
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
  if (running()) return;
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
  if (running()) return;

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
            if (listFile_) {
              StoredResult stored{.link = *lastLink,
                                  .outcome = static_cast<int>(result.outcome.kind),
                                  .reason = result.outcome.reason,
                                  .host = result.outcome.host,
                                  .timeMs = NowMs()};
              listFile_->Write([row = result.row, &stored](Store& store, std::string* error) {
                return store.SetRowResult(row, stored, error);
              });
            }
            Post([this, result] { RowDone(result); });
          },
      .holding = [this](const Text& question) { Post([this, question] { AskHold(question); }); },
      .finished = [this](const RunSummary& summary) { Post([this, summary] { RunEnded(summary); }); },
  };
  // The rows to visit are chosen when the menu item was, not after the
  // dialogs.
  run_ = std::make_unique<CollectionRun>(超级列表框1.list(), MirrorsOf(hosts), std::move(hooks), seams_,
                                         std::move(visit));
  collectAction_->setEnabled(false);
  collectMissingAction_->setEnabled(false);
  菜单->addAction(stopAction_);
  run_->Start();
}

void HarvestWindow::ShowFetching(int total) {
  // Counted in the run's own rows: a run over the rows without a link
  // counts only those.
  QString text = QStringLiteral("正在采集第 %1/%2 行，已找到 %3 个链接").arg(progress_.visited() + 1).arg(total).arg(progress_.found());
  if (progress_.visited() > 0) text += QStringLiteral("，剩余约 %1").arg(FromUtf8(FormatDuration(progress_.TimeLeft())));
  statusBar_->showMessage(text);
}

void HarvestWindow::ShowWaiting(int row, const Text& host, int secondsLeft) {
  statusBar_->showMessage(QStringLiteral("镜像 %1 限流，%2 秒后重试第 %3 行")
                              .arg(FromUtf8(host))
                              .arg(secondsLeft)
                              .arg(row + 1));
}

void HarvestWindow::RowDone(const RowResult& result) {
  progress_.Add(result);
  超级列表框1.SetRowOutcome(result.row, result.outcome);
  // The counts show as soon as the row has its result, not only when the
  // next row starts.
  statusBar_->showMessage(QStringLiteral("已采集 %1/%2 行：%3")
                              .arg(result.visited)
                              .arg(result.total)
                              .arg(FromUtf8(FormatCounts(progress_.counts()))));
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
  collectAction_->setEnabled(true);
  collectMissingAction_->setEnabled(true);
  菜单->removeAction(stopAction_);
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

void HarvestWindow::OnExportLinks() {
  const TextList failures = ExportLinks(超级列表框1.list(), RunDirectory());
  if (failures.empty()) return;
  QMessageBox::warning(this, QStringLiteral("导出下载链接"), FromUtf8(JoinTexts(failures, "\n")));
}

void HarvestWindow::closeEvent(QCloseEvent* event) {
  if (run_) {
    // The run ends with the window: the request in flight is aborted and
    // the pause cut short, so the process can end at once.
    closing_ = true;
    run_->Cancel();
  }
  QWidget::closeEvent(event);
}
