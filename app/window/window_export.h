// The window's export and its folder. The files (engine/export.h) go into
// the folder chosen with 导出到… once there is one, else the program's own
// folder when a file can be made there and it is no system folder, else a
// folder asked for now (starting in the job's folder, whose "pdf" folder the
// PDFs went to, else in the documents folder) and remembered;
// a chosen folder that will not take them is forgotten and asked again,
// after the reason. They are written on a thread of their own while the
// window stays live: the rows are held until it is done, and a second
// export is refused meanwhile. The status bar tells what went where:
//   已导出：采集到 2 条，没采集到 1 条 → /home/me/Documents
//
//   WindowExport exports(list, statusBar, window, dialogs, [&] { EnableCommands(); });
//   exports.OnExportLinks();
#pragma once

#include <functional>
#include <optional>
#include <thread>

#include <QObject>
#include <QString>

#include "app/window/window_dialogs.h"
#include "runtime/text.h"

class QStatusBar;
class QWidget;
class WindowList;

class WindowExport final : public QObject {
 public:
  // Folders are asked with dialogs.exportFolder, warnings shown over
  // window; changed: an export started or ended.
  WindowExport(WindowList& list, QStatusBar* statusBar, QWidget* window, const WindowDialogs& dialogs,
               std::function<void()> changed);
  // An export under way is written to its end, as it reads the rows.
  ~WindowExport() override;

  // The program's own folder (RunDirectory by default).
  void SetProgramFolder(Text folder) { programFolder_ = std::move(folder); }
  // 导出下载链接: into the folder the files go to, asked for when there is none.
  void OnExportLinks();
  // 导出到…: asks for the folder (starting at the current one, else the
  // documents folder), remembers it and exports there.
  void OnExportTo();
  // Opens the folder exported into, else the one an export would use, in
  // the desktop's file manager.
  void OnOpenExportFolder();
  // An export is being written.
  bool exporting() const { return exportThread_.joinable(); }
  // The folder exported into last, else the one the files would go to
  // without asking; "" when the user is still to be asked.
  Text FolderInUse() const;

 private:
  // The folder the files go to without asking; nullopt when the user must
  // be asked.
  std::optional<Text> KnownExportFolder() const;
  // Asks for the export folder, remembers it and exports there; why, when
  // given, tells why the question came again (the status bar's text on a
  // cancel).
  void AskExportFolder(const QString& why = {});
  void ExportInto(const Text& folder);
  // The export's end, on this thread.
  void ExportEnded(const Text& folder, const TextList& failures, int collected, int rows);

  WindowList& list_;
  QStatusBar* statusBar_;
  QWidget* window_;
  const WindowDialogs& dialogs_;
  std::function<void()> changed_;
  Text programFolder_;
  // The last folder exported into.
  std::optional<Text> lastExportFolder_;
  // The export being written; it reads the rows in place.
  std::thread exportThread_;
};
