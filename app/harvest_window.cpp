#include "app/harvest_window.h"

#include <utility>

#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QVBoxLayout>

#include "app/collect.h"
#include "app/export.h"
#include "app/intake.h"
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
      拖放对象1() {
  setWindowTitle(QString());
  move(50, 50);
  resize(356, 370);
  // The list fills the client area and follows it when the window is resized.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(超级列表框1View);

  QObject::connect(超级列表框1View, &QWidget::customContextMenuRequested, this,
                   [this] { OnListRightClick(); });
  QObject::connect(菜单->addAction(QStringLiteral("采链接")), &QAction::triggered, this,
                   [this] { OnCollectLinks(超级列表框1); });
  QObject::connect(菜单->addAction(QStringLiteral("导出下载链接")), &QAction::triggered, this,
                   [this] { OnExportLinks(); });
  拖放对象1.SetFileEvent([this](const Text& path) { OnFileDropped(path); });
}

void HarvestWindow::OnWindowCreated() {
  // A failed registration leaves the window without drops; nothing else
  // depends on it.
  RegisterDropWindow(&拖放对象1, GetWindowHandle(this));
}

void HarvestWindow::OnListRightClick() { PopUpMenu(菜单); }

void HarvestWindow::OnFileDropped(const Text& path) { ::OnFileDropped(超级列表框1, path); }

void HarvestWindow::OnExportLinks() {
  const TextList failures = ExportLinks(超级列表框1, RunDirectory());
  if (failures.empty()) return;
  Text message = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) {
    message = ConcatTexts(std::move(message), "\n", failures[i]);
  }
  QMessageBox::warning(this, QStringLiteral("导出下载链接"), FromUtf8(message));
}

