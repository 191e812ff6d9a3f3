// The 关于 DOI Harvest box: the version, the folders in use and the manual.
#pragma once

#include <string>

#include <QString>

class QMessageBox;
class QWidget;

// The files and folders the window uses; "" for one it has none of.
struct AboutFolders {
  std::string settingsFile;
  std::string listFile;
  std::string exportFolder;
};

// The README installed with the program (share/doc/doi-harvest/README.md
// beside its bin folder), else the one of the source tree it was built
// from; "" when neither is there.
QString InstalledReadme();

// Opens the box, non-modal, and returns it (it deletes itself on close):
//   DOI Harvest 1.2.0
//   设置文件：/home/me/.config/doi-harvest/doi-harvest.conf
//   列表文件：…   导出文件夹：…
//   使用说明（README）   ← a link that opens it in the desktop's viewer
QMessageBox* OpenAboutBox(QWidget* parent, const AboutFolders& folders);
