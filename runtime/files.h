// Whole-file reads and writes, and the program's own folder.
#pragma once

#include <string>
#include <string_view>

#include "runtime/bytes.h"
#include "runtime/system_error.h"

// The whole file, raw. Empty when it cannot be read (missing, no permission,
// a folder); then *error, when not null, is set to the system's reason
// (SystemErrorText: "没有那个文件或目录"), and otherwise cleared.
Bytes ReadFileBytes(const std::string& path, std::string* error = nullptr);

// Creates or replaces the file at path with exactly b (empty b: empty file).
// The replacement is atomic: the bytes go to a temporary file in the same
// folder, which is then renamed over path, so the file never holds half of b.
// Returns false on failure and, when error is not null, sets *error to the
// system's reason ("权限不够"); path is then left as it was.
bool WriteFileBytes(const std::string& path, std::string_view b, std::string* error = nullptr);

// Whether a file can be created in folder: creates a temporary file there,
// writes a byte to the disk and removes it again. On failure *error, when
// not null, gets the system's reason ("没有那个文件或目录", "磁盘空间不足");
// nothing is left behind either way.
// CheckFolderWritable("/tmp") == true.
bool CheckFolderWritable(const std::string& folder, std::string* error = nullptr);

// The folder of the running executable, without trailing separator.
Text RunDirectory();

// dir, one "/", name. JoinPath("/opt/dh", "a.txt") == "/opt/dh/a.txt".
Text JoinPath(std::string_view dir, std::string_view name);
