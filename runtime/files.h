// Whole-file reads and writes, and the program's own folder.
#pragma once

#include <string>
#include <string_view>

#include "runtime/bytes.h"
#include "runtime/replace_file.h"

// The whole file, raw. Empty when it cannot be read (missing, no permission,
// a folder); then *error, when not null, is set to the system's reason
// ("No such file or directory"), and otherwise cleared.
Bytes ReadFileBytes(const std::string& path, std::string* error = nullptr);

// Creates or replaces the file at path with exactly b (empty b: empty file),
// atomically and durably (FileReplacement): the file never holds half of b,
// and on kYes it is on the disk, its name included. On kNo path is left as
// it was; on kNo and kNotSynced *error, when not null, gets the system's
// reason ("Permission denied").
//   WriteFileBytes("/data/a.txt", "x") == Replaced::kYes
Replaced WriteFileBytes(const std::string& path, std::string_view b, std::string* error = nullptr);

// Whether a file can be created in folder: creates a temporary file there,
// writes a byte to the disk and removes it again. On failure *error, when
// not null, gets the system's reason ("No such file or directory", "No space
// left on device"); nothing is left behind either way.
// CheckFolderWritable("/tmp") == true.
bool CheckFolderWritable(const std::string& folder, std::string* error = nullptr);

// The system's reason for errno value err ("No such file or directory"),
// safe to call from any thread (unlike strerror); in the user's language
// once main has set the locale.
std::string SystemErrorText(int err);

// The folder of the running executable, without trailing separator.
Text RunDirectory();

// dir, one "/", name. JoinPath("/opt/dh", "a.txt") == "/opt/dh/a.txt".
Text JoinPath(std::string_view dir, std::string_view name);
