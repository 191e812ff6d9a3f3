#include "app/harvest_window.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include <QCloseEvent>
#include <QEventLoop>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "app/collect.h"
#include "app/export.h"
#include "app/intake.h"
#include "app/mirror.h"
#include "app/progress.h"
#include "app/settings.h"
#include "inet/abort.h"
#include "runtime/files.h"

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The request runs on a worker thread while this thread keeps the window's
// events flowing. When the application quits meanwhile (the window was
// closed), the request in flight is aborted rather than waited for.
Bytes FetchWithWindowLive(std::string_view url) {
  Bytes body;
  std::atomic<bool> done{false};
  QEventLoop loop;
  std::thread worker([&] {
    body = FetchMirrorPage(url);
    done = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  if (!done) loop.exec();
  if (!done) SetInternetAbort(true);
  worker.join();
  return body;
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
  // Queued, so a run starts from the event loop and not from inside the
  // menu's own event handling.
  QObject::connect(collectAction_, &QAction::triggered, this, [this] { OnCollectLinks(); },
                   Qt::QueuedConnection);
  QObject::connect(exportAction, &QAction::triggered, this, [this] { OnExportLinks(); });
  QObject::connect(stopAction_, &QAction::triggered, this, [this] { OnStopCollecting(); });
  拖放对象1.SetFileEvent([this](const Text& path) { OnFileDropped(path); });
}

void HarvestWindow::OnWindowCreated() {
  // A failed registration leaves the window without drops; nothing else
  // depends on it.
  RegisterDropWindow(&拖放对象1, GetWindowHandle(this));
}

void HarvestWindow::OnListRightClick() { PopUpMenu(菜单); }

void HarvestWindow::OnFileDropped(const Text& path) { ::OnFileDropped(超级列表框1, path); }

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
      SaveMirror(host);
      mirrorOption_ = host;  // the user's choice now beats the option and the variable
      return true;
    }
    QMessageBox::warning(this, QStringLiteral("镜像地址"), FromUtf8(why));
  }
}

void HarvestWindow::OnCollectLinks() {
  if (running_) return;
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

  RunStarted();
  RunProgress progress;
  const auto showFetching = [this, &progress](int row, int total) {
    QString text = QStringLiteral("正在采集第 %1/%2 行，已找到 %3 个链接").arg(row + 1).arg(total).arg(progress.found());
    if (progress.visited() > 0) text += QStringLiteral("，剩余约 %1").arg(FromUtf8(FormatDuration(progress.TimeLeft())));
    statusBar_->showMessage(text);
  };
  const RunSummary summary = CollectLinks(
      超级列表框1, MirrorBaseUrl(host),
      {.fetch = FetchWithWindowLive,
       .rowStarted = showFetching,
       .rowDone = [&progress](const RowResult& row) { progress.Add(row); },
       .stopRequested = [this] { return stopRequested_ || closing_; }});
  RunEnded();
  if (closing_) return;
  statusBar_->showMessage(QStringLiteral("%1：访问 %2 行，找到 %3 个链接，用时 %4")
                              .arg(summary.completed ? QStringLiteral("采集完成") : QStringLiteral("采集已停止"))
                              .arg(summary.visited)
                              .arg(summary.found)
                              .arg(FromUtf8(FormatDuration(progress.Elapsed()))));
}

void HarvestWindow::OnStopCollecting() {
  if (!running_) return;
  stopRequested_ = true;
  EndPumpingDelay();
}

void HarvestWindow::RunStarted() {
  running_ = true;
  stopRequested_ = false;
  collectAction_->setEnabled(false);
  菜单->addAction(stopAction_);
}

void HarvestWindow::RunEnded() {
  running_ = false;
  collectAction_->setEnabled(true);
  菜单->removeAction(stopAction_);
}

void HarvestWindow::OnExportLinks() {
  const TextList failures = ExportLinks(超级列表框1, RunDirectory());
  if (failures.empty()) return;
  Text message = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) {
    message = ConcatTexts(std::move(message), "\n", failures[i]);
  }
  QMessageBox::warning(this, QStringLiteral("导出下载链接"), FromUtf8(message));
}

void HarvestWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run ends with the window: the request in flight is aborted and
    // the pause cut short, so the process can end at once.
    closing_ = true;
    SetInternetAbort(true);
    EndPumpingDelay();
  }
  QWidget::closeEvent(event);
}
