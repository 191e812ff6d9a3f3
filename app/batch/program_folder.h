// Whether the program's own folder may take the user's files (the export,
// the batch command's results): yes in a build tree, no where installed
// programs live, even for a user (root) who may write there.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/text.h"

// Whether folder is where the system keeps programs: /usr, /bin, /sbin,
// /lib, /lib64, /opt, /snap, /etc or /boot, or a folder inside one, or one
// of the folders of searchPath (a PATH value, ':' between folders), where
// installed programs are found. Paths are compared as written, a trailing
// "/" aside.
// IsSystemFolder("/usr/local/bin", "") == true;
// IsSystemFolder("/home/me/bin", "/home/me/bin:/usr/bin") == true;
// IsSystemFolder("/home/me/dh/build/bin", "/usr/bin:/bin") == false.
bool IsSystemFolder(std::string_view folder, std::string_view searchPath);

// programFolder when this process can write there and it is no system folder
// (by this process's PATH); nullopt otherwise.
std::optional<Text> ProgramFolderForFiles(const Text& programFolder);
