// The harvest window's ways to take DOIs out of any text: 导入参考文献… (a
// BibTeX, RIS, CSV or reference list file) and 从剪贴板提取 DOI.
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStatusBar>

#include "app/harvest_window.h"
#include "app/window_text.h"

void HarvestWindow::OnImportReferences() {
  // Opened, not exec()'d: the file comes back through the event loop.
  auto* dialog = new QFileDialog(this, QStringLiteral("导入参考文献"), QString(),
                                 QStringLiteral("参考文献 (*.bib *.ris *.csv *.txt *.enw *.nbib);;所有文件 (*)"));
  dialog->setObjectName(QStringLiteral("importReferences"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
    if (file.isEmpty()) return;
    ++pendingIntakes_;
    intake_->Add({.path = FileNameBytes(file), .extract = true});
  });
  dialog->open();
}

void HarvestWindow::OnExtractFromClipboard() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) {
    statusBar_->showMessage(QStringLiteral("剪贴板里没有文字"));
    return;
  }
  ++pendingIntakes_;
  intake_->Add({.bytes = text.toStdString(), .extract = true});
}
