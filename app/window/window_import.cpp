// The harvest window's ways to take DOIs out of any text: 导入参考文献… (a
// BibTeX, RIS, CSV or reference list file) and 从剪贴板提取 DOI.
#include "app/window/harvest_window.h"
#include "app/window/window_dialogs.h"
#include "app/window/window_text.h"

#include <memory>

void HarvestWindow::OnImportReferences() {
  AskForFiles(this, QStringLiteral("导入参考文献"),
              QStringLiteral("参考文献 (*.bib *.ris *.csv *.txt *.enw *.nbib);;所有文件 (*)"),
              [this](const QStringList& files) {
                // The files chosen together are one import: a DOI once among them.
                const auto import = std::make_shared<DoiImport>();
                for (const QString& file : files) {
                  ++pendingIntakes_;
                  intake_->Add({.path = FileNameBytes(file), .import = import});
                }
              });
}

void HarvestWindow::OnExtractFromClipboard() { TakeInClipboard(true); }
