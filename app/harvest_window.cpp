#include "app/harvest_window.h"

#include <cstdlib>
#include <utility>

#include <QCloseEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QInputDialog>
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

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

HarvestWindow::HarvestWindow(QWidget* parent)
    : QWidget(parent),
      超级列表框1("DOI", "下载链接"),
      超级列表框1View(CreateReportView(&超级列表框1, {150, 200, 200}, this)),
      菜单(new QMenu(QStringLiteral("菜单"), this)),
      拖放对象1(),
      collectAction_(菜单->addAction(QStringLiteral("采链接"))),
      stopAction_(new QAction(QStringLiteral("停止采集"), this)),
      menuBar_(new QMenuBar(this)),
      statusBar_(new QStatusBar(this)) {
  setWindowTitle(QString());
  move(50, 50);
  resize(356, 370);
  QAction* exportAction = 菜单->addAction(QStringLiteral("导出下载链接"));

  QMenu* settings = menuBar_->addMenu(QStringLiteral("设置"));
  QObject::connect(settings->addAction(QStringLiteral("镜像地址…")), &QAction::triggered, this,
                   [this] { OnSetMirror(); });
  statusBar_->setSizeGripEnabled(false);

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
  QObject::connect(exportAction, &QAction::triggered, this, [this] { OnExportLinks(); });
  QObject::connect(stopAction_, &QAction::triggered, this, [this] { OnStopCollecting(); });
  拖放对象1.SetFileEvent([this](const Text& path) { OnFileDropped(path); });

  intake_ = std::make_unique<IntakeQueue>(IntakeQueue::Events{
      .deliver =
          [this](IntakeQueue::Id, TextList&& lines) {
            Post([this, lines = std::move(lines)]() mutable {
              AppendRows(超级列表框1, std::move(lines));
              intake_->BatchTaken();
            });
          },
      .finished =
          [this](IntakeQueue::Id, const IntakeSource& source, const std::string& error) {
            Post([this, source, error] { IntakeFinished(source, error); });
          }});
}

HarvestWindow::~HarvestWindow() {
  // The run's hooks and the intake post to this window; neither may outlive it.
  intake_.reset();
  run_.reset();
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

void HarvestWindow::OnCollectLinks() {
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
  CollectHooks hooks{
      .rowStarted = [this](int row, int total) { Post([this, row, total] { ShowFetching(row, total); }); },
      .linkChanged = [this](int row, const Text& cell) { Post([this, row, cell] { SetCellText(超级列表框1, row, 1, cell); }); },
      .waiting =
          [this](int row, std::string_view host, int secondsLeft) {
            Post([this, row, host = Text(host), secondsLeft] { ShowWaiting(row, host, secondsLeft); });
          },
      .rowDone = [this](const RowResult& result) { Post([this, result] { RowDone(result); }); },
      .holding = [this](const Text& question) { Post([this, question] { AskHold(question); }); },
      .finished = [this](const RunSummary& summary) { Post([this, summary] { RunEnded(summary); }); },
  };
  run_ = std::make_unique<CollectionRun>(超级列表框1.list(), MirrorsOf(hosts), std::move(hooks), seams_);
  collectAction_->setEnabled(false);
  菜单->addAction(stopAction_);
  run_->Start();
}

void HarvestWindow::ShowFetching(int row, int total) {
  QString text = QStringLiteral("正在采集第 %1/%2 行，已找到 %3 个链接").arg(row + 1).arg(total).arg(progress_.found());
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
