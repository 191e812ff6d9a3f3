#include "app/settings.h"

#include <QSettings>

namespace {

// Named explicitly, so the batch command reads the same settings without a
// QCoreApplication.
const QString kOrganization = QStringLiteral("doi-harvest");
const QString kApplication = QStringLiteral("doi-harvest");

constexpr const char* kMirrorKey = "mirror";
constexpr const char* kDownloadFolderKey = "downloadFolder";

std::optional<std::string> LoadValue(const char* key) {
  const QSettings settings(kOrganization, kApplication);
  if (!settings.contains(key)) return std::nullopt;
  return settings.value(key).toString().toStdString();
}

// Writes value under key at once; false, with *error in the window's
// language, when the file cannot take it.
bool SaveValue(const char* key, std::string_view value, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(key, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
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

}  // namespace

std::optional<std::string> LoadSavedMirror() { return LoadValue(kMirrorKey); }

bool SaveMirror(std::string_view host, std::string* error) { return SaveValue(kMirrorKey, host, error); }

std::optional<std::string> LoadDownloadFolder() { return LoadValue(kDownloadFolderKey); }

bool SaveDownloadFolder(std::string_view folder, std::string* error) {
  return SaveValue(kDownloadFolderKey, folder, error);
}
