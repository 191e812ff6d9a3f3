/*
 * Byte buffers are plain strings, so length, slicing and joining reuse the text functions; only
 * BytesToText and BlankBytes treat NUL specially.
 */
#include "runtime/bytes.h"

#include <cstring>

Text BytesToText(std::string_view b) {
  const void* nul = std::memchr(b.data(), '\0', b.size());
  // With no NUL the whole view is returned.
  return nul ? Text(b.data(), static_cast<const char*>(nul) - b.data()) : Text(b);
}

Bytes TextToBytes(std::string_view t) { return Bytes(t); }

std::int64_t BytesLength(std::string_view b) { return TextLength(b); }

Bytes LeftBytes(std::string_view b, std::int64_t n) { return LeftText(b, n); }

Bytes MidBytes(std::string_view b, std::int64_t start, std::int64_t n) { return MidText(b, start, n); }

Bytes BlankBytes(std::int64_t n) { return n <= 0 ? Bytes() : Bytes(static_cast<std::size_t>(n), '\0'); }
