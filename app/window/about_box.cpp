/*
 * Builds the 关于 box's rich text from the program version, three file and folder lines and a link
 * to the README found on disk, then opens it as a non-modal message box that deletes itself on
 * close.
 */
#include "app/window/about_box.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "app/batch/command_line.h"
#include "app/window/window_text.h"

namespace {

// An empty path shows the none text as given; any other path is cut to FileName and HTML-escaped
// before it enters the paragraph.
QString FolderLine(const char* label, const std::string& path, const char* none) {
  return QStringLiteral("<p>%1：%2</p>")
      .arg(QString::fromUtf8(label), path.empty() ? QString::fromUtf8(none) : FileName(path).toHtmlEscaped());
}

}  // namespace

QString InstalledReadme() {
  const QString installed =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/doc/doi-harvest/README.md"));
  // canonicalFilePath resolves the ".." step, so the link names the real file.
  if (QFileInfo::exists(installed)) return QFileInfo(installed).canonicalFilePath();
#ifdef DOI_HARVEST_SOURCE_README
  const QString source = QStringLiteral(DOI_HARVEST_SOURCE_README);
  if (QFileInfo::exists(source)) return source;
#endif
  return {};
}

QMessageBox* OpenAboutBox(QWidget* parent, const AboutFolders& folders) {
  QString text = QStringLiteral("<p><b>%1</b></p>").arg(QString::fromUtf8(kProgramVersion).toHtmlEscaped());
  text += QStringLiteral("<p>把 DOI 列表变成文章的下载链接和 PDF。</p>");
  text += FolderLine("设置文件", folders.settingsFile, "（无）");
  text += FolderLine("列表文件", folders.listFile, "（只在内存中）");
  text += FolderLine("导出文件夹", folders.exportFolder, "（第一次导出时选择）");
  const QString readme = InstalledReadme();
  if (readme.isEmpty()) {
    text += QStringLiteral("<p>没有找到随程序安装的使用说明。</p>");
  } else {
    text += QStringLiteral("<p><a href=\"%1\">使用说明（README）</a></p>")
                .arg(QUrl::fromLocalFile(readme).toString(QUrl::FullyEncoded).toHtmlEscaped());
  }
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("关于 DOI Harvest"), text, QMessageBox::Ok,
                              parent);
  box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  box->setTextFormat(Qt::RichText);
  // The link opens in the desktop's viewer (QDesktopServices).
  box->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // With WA_DeleteOnClose, the returned pointer is valid only until the user closes the box.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}
