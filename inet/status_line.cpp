/*
 * Reads the code from the first line only, cut at the first CRLF.
 */
#include "inet/status_line.h"

#include <charconv>

int StatusOfHeaders(std::string_view headers) {
  const std::string_view line = headers.substr(0, headers.find("\r\n"));
  if (!line.starts_with("HTTP/")) return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  const char* first = line.data() + space + 1;
  // All three bytes after the first blank must be digits: "HTTP/1.1 20x" and "HTTP/1.1 099" both
  // give 0.
  const auto [end, ec] = std::from_chars(first, first + 3, code);
  if (ec != std::errc() || end != first + 3 || code < 100) return 0;
  return code;
}
