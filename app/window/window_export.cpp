#include "app/window/window_export.h"

#include <QDesktopServices>
#include <QDir>
#include <QStatusBar>
#include <QUrl>

#include <utility>

#include "app/batch/program_folder.h"
#include "app/batch/settings.h"
#include "app/window/window_list.h"
#include "app/window/window_text.h"
#include "engine/collect.h"
#include "engine/export.h"
#include "runtime/files.h"

WindowExport::WindowExport(WindowList& list, QStatusBar* statusBar, QWidget* window, const WindowDialogs& dialogs,
                           std::function<void()> changed)
    : list_(list),
      statusBar_(statusBar),
      window_(window),
      dialogs_(dialogs),
      changed_(std::move(changed)),
      programFolder_(RunDirectory()) {}

WindowExport::~WindowExport() {
  if (exportThread_.joinable()) exportThread_.join();
}

Text WindowExport::FolderInUse() const {
  if (lastExportFolder_) return *lastExportFolder_;
  return KnownExportFolder().value_or(Text());
}

std::optional<Text> WindowExport::KnownExportFolder() const {
  if (std::optional<std::string> chosen = LoadExportFolder()) return *chosen;
  // An installed program's folder is no place for the exports, even for
  // root, who may write there.
  if (std::optional<Text> own = ProgramFolderForFiles(programFolder_)) return *own;
  return std::nullopt;
}

void WindowExport::AskExportFolder(const QString& why) {
  // The first export starts where the job's PDFs went: one folder for the
  // lists and the PDFs, as `collect` keeps them.
  std::optional<std::string> start = LoadExportFolder();
  if (!start) start = LoadDownloadFolder();
  dialogs_.exportFolder(start && QDir(FileName(*start)).exists() ? FileName(*start) : UsersDocumentsFolder(), [this, why](const QString& chosen) {
    if (chosen.isEmpty()) {
      statusBar_->showMessage(why.isEmpty() ? QStringLiteral("已取消，没有导出") : why + QStringLiteral("；没有导出"));
      return;
    }
    const Text folder = FileNameBytes(chosen);
    std::string error;
    if (!SaveExportFolder(folder, &error)) {
      ShowWarning(window_, QStringLiteral("导出到"), FromUtf8(ConcatTexts(error, "。这次仍导出到 ", folder, "。")));
    }
    ExportInto(folder);
  });
}

void WindowExport::OnExportLinks() {
  if (const std::optional<Text> folder = KnownExportFolder()) {
    ExportInto(*folder);
  } else {
    AskExportFolder();
  }
}

void WindowExport::OnExportTo() {
  if (list_.jobUnderWay()) return;
  AskExportFolder();
}

void WindowExport::OnOpenExportFolder() {
  if (list_.jobUnderWay()) return;
  const Text folder = FolderInUse();
  if (folder.empty()) {
    statusBar_->showMessage(QStringLiteral("还没有导出文件夹：请先导出"));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(FileName(folder)))) {
    statusBar_->showMessage(QStringLiteral("无法打开 %1").arg(FileName(folder)));
  }
}

void WindowExport::ExportInto(const Text& folder) {
  if (exporting()) {
    statusBar_->showMessage(QStringLiteral("正在导出，请等这次导出完成后再导出"));
    return;
  }
  if (list_.restoring()) {
    statusBar_->showMessage(QStringLiteral("列表还在读取中，读完后才能导出"));
    return;
  }
  lastExportFolder_ = folder;
  // The thread reads the rows in place: they keep still until it is done.
  list_.HoldList();
  exportThread_ = std::thread([this, folder, list = &list_.model().list()] {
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
  changed_();
  statusBar_->showMessage(QStringLiteral("正在导出到 %1…").arg(FileName(folder)));
}

void WindowExport::ExportEnded(const Text& folder, const TextList& failures, int collected, int rows) {
  // Its thread's last act was to post this.
  exportThread_.join();
  list_.ReleaseList();
  changed_();
  if (!failures.empty()) {
    statusBar_->showMessage(QStringLiteral("导出失败"));
    const QString why = FromUtf8(JoinTexts(failures, "\n"));
    // A folder the user chose that will not take the files is forgotten,
    // and the question comes again, after the reason.
    if (LoadExportFolder() == folder) {
      SaveExportFolder("");
      lastExportFolder_.reset();
      ShowWarning(window_, QStringLiteral("导出下载链接"), why + QStringLiteral("\n\n请另选一个导出文件夹。"),
                  [this, why] { AskExportFolder(QStringLiteral("导出失败：") + why); });
      return;
    }
    ShowWarning(window_, QStringLiteral("导出下载链接"), why);
    return;
  }
  statusBar_->showMessage(QStringLiteral("已导出：采集到 %1 条，没采集到 %2 条 → %3")
                              .arg(collected)
                              .arg(rows - collected)
                              .arg(FileName(folder)));
}
