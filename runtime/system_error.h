// The reason a system call failed, in words the user reads.
#pragma once

#include <string>
#include <system_error>

// Our Chinese text for the errno values a file or a connection commonly
// fails with (ENOENT, EACCES, EPERM, EISDIR, ENOTDIR, ENOSPC, EDQUOT, EROFS,
// EMFILE, EIO, EFBIG, ETIMEDOUT, ECONNREFUSED, ECONNRESET, EHOSTUNREACH,
// ENETUNREACH, ENOMEM, EAGAIN), whatever the locale; for any other value, the C library's
// text, in the locale's language once main has set it. Safe to call from
// any thread (unlike strerror).
// SystemErrorText(ENOENT) == "没有那个文件或目录".
std::string SystemErrorText(int err);

// The same for an error code of the system or generic category; any other
// category's own message.
std::string SystemErrorText(const std::error_code& error);
