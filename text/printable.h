// Text for a terminal or a window: bytes from a file or a page shown without
// letting them steer the terminal or fill the screen.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/text.h"

// text with every control byte (below 0x20, and 0x7F) written as "\x" and
// two lower-case hex digits; every other byte, UTF-8 included, stays.
// PrintableText("10.1/a\x1b[2J") == "10.1/a\\x1b[2J"; PrintableText("中") == "中".
Text PrintableText(std::string_view text);

// The most characters of a DOI or a row a line printed or shown holds.
inline constexpr std::size_t kShownChars = 200;

// text cut for a line printed or shown (a progress line, a summary, a
// status bar, a tool tip): its first kShownChars characters (UTF-8; a byte
// that starts no character counts as one) and "…" when it has more, else
// text as it is. ShownText(std::string(201, 'a')) == std::string(200, 'a') + "…".
Text ShownText(std::string_view text);
