/*
 * Stores the user's settings through QSettings. Each Load opens a fresh read-only QSettings, and
 * each Save opens a fresh writable one, sets its keys and goes through Written. Written narrows
 * the file to 0600 before and after QSettings syncs, and it turns a failure into a message.
 * Folders are kept as Qt strings decoded from file-name bytes and are turned back into bytes on
 * load. The window layout is kept as raw byte arrays.
 */
#include "app/batch/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "runtime/system_error.h"

namespace {

// Named explicitly, so the batch command reads the same settings without a
// QCoreApplication.
const QString kOrganization = QStringLiteral("doi-harvest");
const QString kApplication = QStringLiteral("doi-harvest");

constexpr const char* kMirrorKey = "mirror";
constexpr const char* kHoldWaitsKey = "job/hold_waits";
constexpr const char* kExportFolderKey = "exportFolder";
constexpr const char* kDownloadFolderKey = "downloadFolder";
constexpr const char* kProxyModeKey = "proxy/mode";
constexpr const char* kProxyUrlKey = "proxy/url";
constexpr const char* kProxyUserKey = "proxy/user";
constexpr const char* kProxyPasswordKey = "proxy/password";
constexpr const char* kWindowGeometryKey = "window/geometry";
constexpr const char* kWindowHeaderKey = "window/header";

// The length is passed, so text need not be NUL-terminated and embedded NULs are kept.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Makes the file readable by the user alone, creating it empty when it is
// not there yet: QSettings replaces the file with a new one that keeps the
// permissions of the one it replaces, so the password never stands in a
// file others may read. "" or why not.
std::string KeepPrivate(const QString& fileName) {
  // Creates the parent folder first so that open can create the file on a first save. mkpath's
  // result is not checked, so a missing folder shows up as open's error.
  QDir().mkpath(QFileInfo(fileName).absolutePath());
  const QByteArray path = QFile::encodeName(fileName);
  // Without O_TRUNC, existing settings stay intact. The 0600 mode applies only when the file is
  // created, which is why fchmod follows for a file already there.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return SystemErrorText(errno);
  const bool changed = ::fchmod(fd, 0600) == 0;
  // errno is saved before close, which may overwrite it.
  const int changeError = errno;
  ::close(fd);
  return changed ? std::string() : SystemErrorText(changeError);
}

// Writes the settings out and says why when that failed.
bool Written(QSettings& settings, std::string* error) {
  const std::string file = settings.fileName().toStdString();
  // If narrowing fails, sync is skipped, so nothing is written into a file whose permissions could
  // not be set.
  std::string reason = KeepPrivate(settings.fileName());
  QSettings::Status status = QSettings::NoError;
  if (reason.empty()) {
    // sync is where QSettings writes the file; status then tells whether that failed and how.
    settings.sync();
    status = settings.status();
    // Once more, for a file QSettings had to write in place.
    if (status == QSettings::NoError) reason = KeepPrivate(settings.fileName());
  }
  // Succeeds only when both permission steps and the sync went through.
  if (reason.empty() && status == QSettings::NoError) return true;
  if (error != nullptr) {
    // A FormatError means the existing file could not be parsed. Other failures add the system
    // error text from KeepPrivate when there is one.
    if (status == QSettings::FormatError) {
      *error = "设置文件 " + file + " 格式有误，无法保存";
    } else {
      *error = "无法写入设置文件 " + file + (reason.empty() ? "" : "：" + reason);
    }
  }
  return false;
}

// Any value other than kNone and kManual falls through to "environment".
std::string_view ModeName(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::kNone:
      return "none";
    case ProxyMode::kManual:
      return "manual";
    case ProxyMode::kEnvironment:
      break;
  }
  return "environment";
}

// A folder kept under key as the file name's bytes.
std::optional<std::string> LoadFolder(const char* key) {
  const QSettings settings(kOrganization, kApplication);
  const QString folder = settings.value(key).toString();
  // A missing key and a saved empty string both give nullopt, so saving "" amounts to forgetting
  // the folder.
  if (folder.isEmpty()) return std::nullopt;
  // encodeName gives back the file-name bytes, the reverse of SaveFolder's decodeName.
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
  // Tests contains rather than emptiness, so a saved empty host comes back as "", distinct from no
  // setting.
  if (!settings.contains(kMirrorKey)) return std::nullopt;
  return settings.value(kMirrorKey).toString().toStdString();
}

bool SaveMirror(std::string_view host, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(kMirrorKey, QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
  return Written(settings, error);
}

bool LoadHoldWaits() {
  const QSettings settings(kOrganization, kApplication);
  // Gives false when the key was never written.
  return settings.value(kHoldWaitsKey, false).toBool();
}

bool SaveHoldWaits(bool waits, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(kHoldWaitsKey, waits);
  return Written(settings, error);
}

std::optional<ProxySetting> LoadSavedProxy() {
  const QSettings settings(kOrganization, kApplication);
  // Without a mode key there is no saved proxy, even if URL or user keys remain in the file.
  if (!settings.contains(kProxyModeKey)) return std::nullopt;
  const std::string mode = settings.value(kProxyModeKey).toString().toStdString();
  ProxySetting proxy;
  // For mode text other than "none" or "manual", the ProxySetting is returned as
  // default-constructed, with no URL, user or password read.
  if (mode == ModeName(ProxyMode::kNone)) {
    proxy.mode = ProxyMode::kNone;
  } else if (mode == ModeName(ProxyMode::kManual)) {
    // A URL edited by hand into something else counts as no setting.
    if (!ParseProxyUrl(settings.value(kProxyUrlKey).toString().toStdString(), &proxy)) return std::nullopt;
    // User and password are read only in manual mode; absent keys give "".
    proxy.user = settings.value(kProxyUserKey).toString().toStdString();
    proxy.password = settings.value(kProxyPasswordKey).toString().toStdString();
  }
  return proxy;
}

bool SaveProxy(const ProxySetting& proxy, bool rememberPassword, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  // The mode is stored by name, so the file holds "none", "manual" or "environment" rather than a
  // number.
  settings.setValue(kProxyModeKey, FromUtf8(ModeName(proxy.mode)));
  const bool manual = proxy.mode == ProxyMode::kManual;
  for (const auto& [key, value] : {std::pair{kProxyUrlKey, std::string_view(proxy.url)},
                                   std::pair{kProxyUserKey, std::string_view(proxy.user)},
                                   std::pair{kProxyPasswordKey, std::string_view(proxy.password)}}) {
    // Keys are removed rather than left stale. In a non-manual mode all three go, an empty value
    // removes its key, and the password stays only with rememberPassword. For example, manual mode
    // with rememberPassword false removes a password saved before.
    const bool keep = manual && !value.empty() && (key != kProxyPasswordKey || rememberPassword);
    if (keep) {
      settings.setValue(key, FromUtf8(value));
    } else {
      settings.remove(key);
    }
  }
  return Written(settings, error);
}

std::optional<std::string> LoadExportFolder() { return LoadFolder(kExportFolderKey); }

bool SaveExportFolder(std::string_view folder, std::string* error) { return SaveFolder(kExportFolderKey, folder, error); }

std::optional<std::string> LoadDownloadFolder() { return LoadFolder(kDownloadFolderKey); }

bool SaveDownloadFolder(std::string_view folder, std::string* error) {
  return SaveFolder(kDownloadFolderKey, folder, error);
}

std::optional<WindowLayout> LoadWindowLayout() {
  const QSettings settings(kOrganization, kApplication);
  if (!settings.contains(kWindowGeometryKey)) return std::nullopt;
  // Only the geometry key decides presence; a missing header key gives an empty header.
  return WindowLayout{.geometry = settings.value(kWindowGeometryKey).toByteArray().toStdString(),
                      .header = settings.value(kWindowHeaderKey).toByteArray().toStdString()};
}

bool SaveWindowLayout(const WindowLayout& layout, std::string* error) {
  QSettings settings(kOrganization, kApplication);
  settings.setValue(kWindowGeometryKey, QByteArray::fromStdString(layout.geometry));
  settings.setValue(kWindowHeaderKey, QByteArray::fromStdString(layout.header));
  return Written(settings, error);
}

std::string SettingsFileName() {
  // This is the path QSettings uses, as file-name bytes; the file need not exist yet.
  return QFile::encodeName(QSettings(kOrganization, kApplication).fileName()).toStdString();
}
