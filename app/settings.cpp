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

void SaveMirror(std::string_view host) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(kMirrorKey, QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
  settings.sync();
}
