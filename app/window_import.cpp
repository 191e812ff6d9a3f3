// The harvest window's ways to take DOIs out of any text: 导入参考文献… (a
// BibTeX, RIS, CSV or reference list file) and 从剪贴板提取 DOI, and the
// 代理… setting.
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStatusBar>

#include "app/harvest_window.h"
#include "app/proxy_dialog.h"
#include "app/settings.h"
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

void HarvestWindow::OnSetProxy() {
  const std::optional<ProxySetting> saved = LoadSavedProxy();
  auto* dialog = new ProxyDialog(proxy_, saved && !saved->password.empty(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::accepted, this, [this, dialog] {
    proxy_ = dialog->setting();
    std::string error;
    if (!SaveProxy(proxy_, dialog->rememberPassword(), &error)) {
      statusBar_->showMessage(FromUtf8(ConcatTexts(error, "。这次运行仍使用这个代理。")));
      return;
    }
    switch (proxy_.mode) {
      case ProxyMode::kNone:
        statusBar_->showMessage(QStringLiteral("不用代理"));
        break;
      case ProxyMode::kEnvironment:
        statusBar_->showMessage(QStringLiteral("使用系统代理（环境变量）"));
        break;
      case ProxyMode::kManual:
        statusBar_->showMessage(QStringLiteral("使用代理 %1").arg(FromUtf8(proxy_.url)));
        break;
    }
  });
  dialog->open();
}
