#include "app/harvest_window.h"

#include <cstdlib>
#include <utility>

#include <QCloseEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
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
      超级列表框1View(CreateReportView(&超级列表框1, {150, 200}, this)),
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
}

HarvestWindow::~HarvestWindow() {
  // The run's hooks post to this window; it must not outlive it.
  run_.reset();
}

void HarvestWindow::OnWindowCreated() {
  // A failed registration leaves the window without drops; nothing else
  // depends on it.
  RegisterDropWindow(&拖放对象1, GetWindowHandle(this));
}

void HarvestWindow::OnListRightClick() { PopUpMenu(菜单); }

void HarvestWindow::OnFileDropped(const Text& path) { AppendRows(超级列表框1, DoiLines(ReadFileBytes(path))); }

void HarvestWindow::dragEnterEvent(QDragEnterEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dragMoveEvent(QDragMoveEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dropEvent(QDropEvent* event) { 拖放对象1.Drop(event); }

Text HarvestWindow::MirrorHost() const {
  return ChooseMirrorHost(mirrorOption_, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
}

bool HarvestWindow::OnSetMirror() {
  QString answer = FromUtf8(MirrorHost());
  for (;;) {
    bool ok = false;
    answer = QInputDialog::getText(this, QStringLiteral("镜像地址"),
                                   QStringLiteral("镜像网站的主机名或 IP 地址，可带端口："), QLineEdit::Normal,
                                   answer, &ok);
    if (!ok) return false;
    const std::string host = answer.trimmed().toStdString();
    std::string why;
    if (CheckMirrorHost(host, &why)) {
      mirrorOption_ = host;  // the user's choice now beats the option and the variable
      std::string error;
      if (!SaveMirror(host, &error)) {
        QMessageBox::warning(this, QStringLiteral("镜像地址"),
                             FromUtf8(ConcatTexts(error, "。这次仍使用 ", host, "。")));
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
  Text host = MirrorHost();
  std::string why;
  if (!host.empty() && !CheckMirrorHost(host, &why)) {
    QMessageBox::warning(this, QStringLiteral("镜像地址"), FromUtf8(why));
    host.clear();
  }
  if (host.empty()) {
    if (!OnSetMirror()) return;
    host = MirrorHost();
  }
  // A second run may have started while the dialogs were open.
  if (running()) return;

  progress_ = RunProgress();
  CollectHooks hooks{
      .rowStarted = [this](int row, int total) { Post([this, row, total] { ShowFetching(row, total); }); },
      .linkChanged = [this](int row, const Text& cell) { Post([this, row, cell] { SetCellText(超级列表框1, row, 1, cell); }); },
      .rowDone = [this](const RowResult& result) { Post([this, result] { progress_.Add(result); }); },
      .finished = [this](const RunSummary& summary) { Post([this, summary] { RunEnded(summary); }); },
  };
  run_ = std::make_unique<CollectionRun>(超级列表框1.list(), MirrorBaseUrl(host), std::move(hooks), seams_);
  collectAction_->setEnabled(false);
  菜单->addAction(stopAction_);
  run_->Start();
}

void HarvestWindow::ShowFetching(int row, int total) {
  QString text = QStringLiteral("正在采集第 %1/%2 行，已找到 %3 个链接").arg(row + 1).arg(total).arg(progress_.found());
  if (progress_.visited() > 0) text += QStringLiteral("，剩余约 %1").arg(FromUtf8(FormatDuration(progress_.TimeLeft())));
  statusBar_->showMessage(text);
}

void HarvestWindow::RunEnded(const RunSummary& summary) {
  // The run's last act was to post this; its thread is ending.
  run_.reset();
  collectAction_->setEnabled(true);
  菜单->removeAction(stopAction_);
  if (closing_) return;
  statusBar_->showMessage(QStringLiteral("%1：访问 %2 行，找到 %3 个链接，用时 %4")
                              .arg(summary.completed ? QStringLiteral("采集完成") : QStringLiteral("采集已停止"))
                              .arg(summary.visited)
                              .arg(summary.found)
                              .arg(FromUtf8(FormatDuration(progress_.Elapsed()))));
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
