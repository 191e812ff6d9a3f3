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

// Whether a file can be created in folder: creates a temporary file there,
// writes a byte to the disk and removes it again. On failure *error, when
// not null, gets the system's reason ("没有那个文件或目录", "磁盘空间不足");
// nothing is left behind either way.
// CheckFolderWritable("/tmp") == true.
bool CheckFolderWritable(const std::string& folder, std::string* error = nullptr);

// What the program says of a symbolic link where it was to read or write a
// file of its own: it never follows one there.
inline constexpr std::string_view kSymlinkRefused = "是符号链接，不会跟随它";

// Whether path is free of a symbolic link: missing, or anything but a link.
// A link there gives false, with *error (when not null) set to
// kSymlinkRefused. The files the program makes in a folder it did not make
// (the exports, the PDFs, the list file and its lock) are checked so, and
// then opened with O_NOFOLLOW or renamed over, never written through.
//   NoSymlinkAt("/out/采集到的.txt", &error) == false  // a link to ~/.bashrc
bool NoSymlinkAt(const std::string& path, std::string* error = nullptr);

// The folder of the running executable, without trailing separator.
Text RunDirectory();

// dir, one "/", name. JoinPath("/opt/dh", "a.txt") == "/opt/dh/a.txt".
Text JoinPath(std::string_view dir, std::string_view name);
