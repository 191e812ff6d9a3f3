#include "app/settings.h"

#include <QSettings>

namespace {

// Named explicitly, so the batch command reads the same settings without a
// QCoreApplication.
const QString kOrganization = QStringLiteral("doi-harvest");
const QString kApplication = QStringLiteral("doi-harvest");

constexpr const char* kMirrorKey = "mirror";

}  // namespace

std::optional<std::string> LoadSavedMirror() {
  const QSettings settings(kOrganization, kApplication);
  if (!settings.contains(kMirrorKey)) return std::nullopt;
  return settings.value(kMirrorKey).toString().toStdString();
}

bool SaveMirror(std::string_view host, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(kMirrorKey, QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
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
