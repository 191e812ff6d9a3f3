// The user's saved settings (QSettings, organization and application
// "doi-harvest").
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The saved mirror host; nullopt when none is saved.
std::optional<std::string> LoadSavedMirror();
void SaveMirror(std::string_view host);
