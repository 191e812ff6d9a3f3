// DOIs taken into the list: dropped or opened files, the clipboard's text,
// and the DOIs found in any text (导入参考文献…, 从剪贴板提取 DOI). Each is
// read on a thread of its own (engine/intake_queue.h) while the window
// stays live, its rows appended in batches after those taken before, and
// into the list file. Once the sources given together are in, the status
// bar names each that could not be read, with the reason, then the row
// count: "无法读取 pipe.txt：不是普通文件（是管道）。共 2 行，其中 1 行不是 DOI".
//
//   ListIntake intake(list, statusBar, window, dialogs);
//   intake.OnFileDropped("/home/me/dois.txt");
//   intake.takingIn();   // true until its rows are in
#pragma once

#include <cstddef>
#include <memory>

#include <QObject>
#include <QStringList>

#include "app/window/window_dialogs.h"
#include "engine/intake_queue.h"
#include "runtime/text.h"

class QStatusBar;
class QWidget;
class WindowList;

class ListIntake final : public QObject {
 public:
  // Files to open are asked with dialogs.openFiles, references with a file
  // dialog over window.
  ListIntake(WindowList& list, QStatusBar* statusBar, QWidget* window, const WindowDialogs& dialogs);
  // The source being read stops; no rows come after.
  ~ListIntake() override;

  // One file dropped (or handed over by another start of the program).
  void OnFileDropped(const Text& path);
  // 打开 DOI 文件…: the files chosen, each as a drop, in the order chosen.
  void OnOpenFiles();
  // The clipboard's text taken in as a file's bytes.
  void OnPasteDois();
  // 导入参考文献…: files of any form (BibTeX, RIS, CSV, a reference list), one
  // row per DOI found in each (ExtractDois), in order, each once.
  void OnImportReferences();
  // 从剪贴板提取 DOI: the same over the clipboard's text.
  void OnExtractFromClipboard();
  // Sources are still being taken in.
  bool takingIn() const { return pendingIntakes_ > 0; }

 private:
  void Add(IntakeSource source);
  void TakeInClipboard(bool extract);
  void IntakeFinished(const IntakeSource& source, const std::string& error);
  void ShowRowCount();

  WindowList& list_;
  QStatusBar* statusBar_;
  QWidget* window_;
  const WindowDialogs& dialogs_;
  int pendingIntakes_ = 0;
  // Rows taken in, those of them whose line holds no DOI or more than one,
  // and what the lists' lines met, since the last intake message.
  std::size_t intakeRows_ = 0;
  std::size_t intakeNotDoi_ = 0;
  std::size_t intakeManyDois_ = 0;
  ListNotes intakeNotes_;
  QStringList intakeFailures_;
  // Last: its thread posts here and ends before the rest goes.
  std::unique_ptr<IntakeQueue> intake_;
};
