/*
 * Keeps the mirror host and the export and download folders in QSettings under one fixed
 * organization and application name, each load or save opening its own QSettings. Folders go
 * through QFile's name encoding, so callers pass and get back the file name's local bytes while
 * the store holds text; the host is stored as UTF-8 text. Every save syncs at once through
 * Written, so a failure reaches the caller before the save returns.
 */
#include "app/settings.h"

#include <QFile>
#include <QSettings>

namespace {

// Named explicitly, so the batch command reads the same settings without a
// QCoreApplication.
const QString kOrganization = QStringLiteral("doi-harvest");
const QString kApplication = QStringLiteral("doi-harvest");

constexpr const char* kMirrorKey = "mirror";
constexpr const char* kExportFolderKey = "exportFolder";
constexpr const char* kDownloadFolderKey = "downloadFolder";

// Writes the settings out and says why when that failed.
bool Written(QSettings& settings, std::string* error) {
  // Forces the write now, so that status() reports on this write.
  settings.sync();
  const QSettings::Status status = settings.status();
  if (status == QSettings::NoError) return true;
  if (error != nullptr) {
    const std::string file = settings.fileName().toStdString();
    *error = status == QSettings::AccessError ? "无法写入设置文件 " + file
                                              : "设置文件 " + file + " 格式有误，无法保存";
  }
  return false;
}

// A folder kept under key as the file name's bytes.
std::optional<std::string> LoadFolder(const char* key) {
  const QSettings settings(kOrganization, kApplication);
  const QString folder = settings.value(key).toString();
  // An unset key and a saved empty folder both load as nullopt.
  if (folder.isEmpty()) return std::nullopt;
  return QFile::encodeName(folder).toStdString();
}

bool SaveFolder(const char* key, std::string_view folder, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(key, QFile::decodeName(QByteArray(folder.data(), static_cast<qsizetype>(folder.size()))));
  return Written(settings, error);
}

}  // namespace

std::optional<std::string> LoadSavedMirror() {
  const QSettings settings(kOrganization, kApplication);
  // Unlike the folders, a saved empty host loads as "" rather than nullopt, since only a missing
  // key counts as none.
  if (!settings.contains(kMirrorKey)) return std::nullopt;
  return settings.value(kMirrorKey).toString().toStdString();
}

bool SaveMirror(std::string_view host, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(kMirrorKey, QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
  return Written(settings, error);
}

std::optional<std::string> LoadExportFolder() { return LoadFolder(kExportFolderKey); }

bool SaveExportFolder(std::string_view folder, std::string* error) { return SaveFolder(kExportFolderKey, folder, error); }

std::optional<std::string> LoadDownloadFolder() { return LoadFolder(kDownloadFolderKey); }

bool SaveDownloadFolder(std::string_view folder, std::string* error) {
  return SaveFolder(kDownloadFolderKey, folder, error);
}
