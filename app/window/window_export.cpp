// The harvest window's export: the files written on a thread of their own
// while the window stays live.
#include <QAction>
#include <QMessageBox>
#include <QStatusBar>

#include <utility>

#include "app/window/harvest_window.h"
#include "app/batch/settings.h"
#include "app/window/window_dialogs.h"
#include "app/window/window_text.h"
#include "engine/collect.h"
#include "engine/export.h"

void HarvestWindow::ExportInto(const Text& folder) {
  if (exporting()) {
    statusBar_->showMessage(QStringLiteral("正在导出，请等这次导出完成后再导出"));
    return;
  }
  if (restoring()) {
    statusBar_->showMessage(QStringLiteral("列表还在读取中，读完后才能导出"));
    return;
  }
  lastExportFolder_ = folder;
  // The thread reads the rows in place: they keep still until it is done.
  HoldList();
  exportThread_ = std::thread([this, folder, list = &超级列表框1.list()] {
    const TextList failures = ExportLinks(*list, folder);
    // Counted by the export's own rule: the fetching status is no link.
    int collected = 0;
    const int rows = GetRowCount(*list);
    for (const HarvestRow& row : list->rows) {
      if (HasLink(row)) ++collected;
    }
    QMetaObject::invokeMethod(
        this, [this, folder, failures, collected, rows] { ExportEnded(folder, failures, collected, rows); },
        Qt::QueuedConnection);
  });
  EnableStarts();
  statusBar_->showMessage(QStringLiteral("正在导出到 %1…").arg(FileName(folder)));
}

void HarvestWindow::ExportEnded(const Text& folder, const TextList& failures, int collected, int rows) {
  // Its thread's last act was to post this.
  exportThread_.join();
  ReleaseList();
  EnableStarts();
  if (!failures.empty()) {
    statusBar_->showMessage(QStringLiteral("导出失败"));
    const QString why = FromUtf8(JoinTexts(failures, "\n"));
    // A folder the user chose that will not take the files is forgotten,
    // and the question comes again, after the reason.
    if (LoadExportFolder() == folder) {
      SaveExportFolder("");
      lastExportFolder_.reset();
      ShowWarning(this, QStringLiteral("导出下载链接"), why + QStringLiteral("\n\n请另选一个导出文件夹。"),
                  [this, why] { AskExportFolder(QStringLiteral("导出失败：") + why); });
      return;
    }
    ShowWarning(this, QStringLiteral("导出下载链接"), why);
    return;
  }
  statusBar_->showMessage(QStringLiteral("已导出：采集到 %1 条，没采集到 %2 条 → %3")
                              .arg(collected)
                              .arg(rows - collected)
                              .arg(FileName(folder)));
}
