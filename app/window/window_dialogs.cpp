/*
 * Opens the window's file, folder and warning dialogs without blocking. Each dialog is made on the
 * heap, set to delete itself once closed, opened with open() so the event loop keeps running, and
 * answered through a callback on its finished signal. AskForFiles and AskForFolder share
 * OpenFileDialog. FileDialogs puts both into a WindowDialogs with fixed titles, and
 * UsersDocumentsFolder picks where a folder question starts.
 */
#include "app/window/window_dialogs.h"

#include <QDir>
#include <QAbstractButton>
#include <QFileDialog>
#include <QStandardPaths>
#include <QMessageBox>

namespace {

// Calls done with the dialog's files once it is answered.
void OpenFileDialog(QFileDialog* dialog, std::function<void(const QStringList&)> done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    // Any result other than Accepted gives done an empty list, never the selection left in the
    // dialog.
    done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
  });
  dialog->open();
}

}  // namespace

void AskForFiles(QWidget* parent, const QString& title, const QString& filter,
                 std::function<void(const QStringList&)> done) {
  auto* dialog = new QFileDialog(parent, title, QString(), filter);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  OpenFileDialog(dialog, std::move(done));
}

void AskForFolder(QWidget* parent, const QString& title, const QString& start,
                  std::function<void(const QString&)> done) {
  auto* dialog = new QFileDialog(parent, title, start);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  OpenFileDialog(dialog, [done = std::move(done)](const QStringList& chosen) {
    // A cancel arrives here as an empty list and becomes "", which callers read as no folder
    // chosen.
    done(chosen.isEmpty() ? QString() : chosen.first());
  });
}

QMessageBox* ShowWarning(QWidget* parent, const QString& title, const QString& text, std::function<void()> closed) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // parent is the connection's context, so closed is not called once parent is destroyed.
  if (closed) QObject::connect(box, &QMessageBox::finished, parent, std::move(closed));
  box->open();
  return box;
}

WindowDialogs FileDialogs(QWidget* parent) {
  return {
      .openFiles =
          [parent](WindowDialogs::FilesAnswer done) {
            AskForFiles(parent, QStringLiteral("打开 DOI 文件"), QStringLiteral("文本文件 (*.txt);;所有文件 (*)"),
                        std::move(done));
          },
      .exportFolder =
          [parent](const QString& start, WindowDialogs::FolderAnswer done) {
            AskForFolder(parent, QStringLiteral("导出到"), start, std::move(done));
          },
      .downloadFolder =
          [parent](const QString& start, WindowDialogs::FolderAnswer done) {
            AskForFolder(parent, QStringLiteral("下载 PDF 到文件夹"), start, std::move(done));
          },
  };
}

QString UsersDocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // An empty Documents location, or one that does not exist yet, falls back to the home folder.
  return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}
