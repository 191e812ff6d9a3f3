/*
 * Finds a header line by name in a block of lines and returns a view of its value trimmed of
 * spaces and tabs. Names are matched with ASCII case folding, so only A to Z are folded and other
 * bytes must match exactly.
 */
#include "text/header_lines.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> HeaderLineValue(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    // The search stops at either end byte, so CR LF yields an empty line between the two bytes;
    // that line has no colon and is skipped.
    const std::size_t end = block.find_first_of("\r\n");
    const std::string_view line = block.substr(0, end);
    // Removes the line and its one end byte; with no end byte left, the rest of the block is
    // consumed and the loop ends.
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    const std::size_t colon = line.find(':');
    // A line with no colon, such as a status line or an empty line, names nothing.
    if (colon == std::string_view::npos) continue;
    std::string_view lineName = line.substr(0, colon);
    while (!lineName.empty() && IsBlank(lineName.back())) lineName.remove_suffix(1);
    if (!EqualsIgnoringCase(lineName, name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    return value;
  }
  return std::nullopt;
}
