// The window's questions, each opened (QDialog::open) and answered through
// the event loop: no nested loop runs while one is open, so a job's updates
// keep coming. Each dialog deletes itself once answered.
//
//   AskForFolder(window, "导出到", start, [](const QString& folder) { if (!folder.isEmpty()) Export(folder); });
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

// Files to open, in the order chosen; done gets {} when cancelled.
void AskForFiles(QWidget* parent, const QString& title, const QString& filter,
                 std::function<void(const QStringList&)> done);

// A folder, the dialog starting at start; done gets "" when cancelled.
void AskForFolder(QWidget* parent, const QString& title, const QString& start,
                  std::function<void(const QString&)> done);

// A warning with its 确定; then, once it is closed, closed (when given).
QMessageBox* ShowWarning(QWidget* parent, const QString& title, const QString& text,
                         std::function<void()> closed = {});

// Where a folder question starts when nothing was chosen before: the
// user's Documents folder when it exists, else the home folder.
QString UsersDocumentsFolder();

// How the window asks for files and folders: each question opened, its
// answer given once it comes. Tests answer with their own.
struct WindowDialogs {
  using FilesAnswer = std::function<void(const QStringList&)>;
  using FolderAnswer = std::function<void(const QString&)>;
  // The files to open, in the order chosen; empty when cancelled.
  std::function<void(FilesAnswer)> openFiles = {};
  // A folder to export into, the dialog starting at start; "" when
  // cancelled.
  std::function<void(const QString& start, FolderAnswer)> exportFolder = {};
  // A folder to download the PDFs into, the same way.
  std::function<void(const QString& start, FolderAnswer)> downloadFolder = {};
};

// The file dialogs (AskForFiles, AskForFolder) over parent.
WindowDialogs FileDialogs(QWidget* parent);
