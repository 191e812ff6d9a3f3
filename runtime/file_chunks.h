// Reading a file the user names, piece by piece, safely.
//
// A name the user gives may be anything: a folder, a FIFO that no one
// writes, a device that never ends (/dev/zero), a huge file. Only a regular
// file of bounded size is read; anything else is refused before a byte is
// read, and opening never blocks.
//
//   std::string why;
//   bool ok = ReadFileChunks("dois.txt", [&](std::string_view piece) {
//     splitter.Feed(piece, &lines);
//     return true;                       // false: stop reading, no failure
//   }, &why);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ReadFileChunksOptions {
  std::int64_t maxBytes = std::int64_t{1} << 30;  // a larger file is refused unread
  std::size_t chunkBytes = 256 * 1024;            // at most this much per piece
  std::int64_t* fileBytes = nullptr;              // when given: the file's size, set before the first piece
};

// Hands the bytes of the regular file at path to onChunk, in order, in
// pieces of at most options.chunkBytes, and returns true. onChunk returning
// false stops the reading; that is no failure.
// Returns false, with *error (when not null) saying why, for: a path that
// is not a regular file (a folder, a FIFO, a device, a socket), a file over
// options.maxBytes (nothing read), and any failure of the system (missing,
// no permission, a read error), in the user's language where the C library
// has it. *error is cleared on success.
bool ReadFileChunks(const std::string& path, const std::function<bool(std::string_view)>& onChunk,
                    std::string* error = nullptr, const ReadFileChunksOptions& options = {});
