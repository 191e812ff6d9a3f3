// The user's saved settings (QSettings, organization and application
// "doi-harvest"). QtCore only: the batch command reads them too. Every save
// leaves the settings file readable and writable by the user alone (0600):
// it may hold the proxy's password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/proxy.h"

// The saved mirror host; nullopt when none is saved.
std::optional<std::string> LoadSavedMirror();

// Saves host as the mirror and writes it out at once. false when it could
// not be written; then *error, when not null, says why, in the window's
// language.
bool SaveMirror(std::string_view host, std::string* error = nullptr);

// Whether the window's jobs wait and try again by themselves after a hold
// ("遇到连续失败时自动等待后继续"); false when never set.
bool LoadHoldWaits();
bool SaveHoldWaits(bool waits, std::string* error = nullptr);

// The folder the window exports into when the program's own folder cannot
// be written; nullopt when none was chosen yet. Bytes of the file name.
std::optional<std::string> LoadExportFolder();

// Remembers folder as the export folder; false, with *error as SaveMirror,
// when the settings cannot be written.
bool SaveExportFolder(std::string_view folder, std::string* error = nullptr);

// The saved proxy (http/proxy.h); nullopt when none is saved, which means
// the environment's proxies. The password is there only when it was saved
// with rememberPassword.
std::optional<ProxySetting> LoadSavedProxy();

// Saves the proxy: its mode, URL and user name, and its password only when
// rememberPassword ("记住密码"; else a password saved before is removed).
// false, with *error as SaveMirror, when the settings cannot be written.
bool SaveProxy(const ProxySetting& proxy, bool rememberPassword, std::string* error = nullptr);

// The folder the PDFs were last downloaded into; nullopt when none was
// chosen yet. Bytes of the file name, as the export folder.
std::optional<std::string> LoadDownloadFolder();
bool SaveDownloadFolder(std::string_view folder, std::string* error = nullptr);

// The window's geometry (QWidget::saveGeometry) and its list header's state
// (QHeaderView::saveState), as saved at its last close; nullopt before the
// first. Bytes as Qt gave them.
struct WindowLayout {
  std::string geometry;
  std::string header;
};
std::optional<WindowLayout> LoadWindowLayout();
bool SaveWindowLayout(const WindowLayout& layout, std::string* error = nullptr);

// The settings file's path, as the 关于 box names it.
std::string SettingsFileName();
