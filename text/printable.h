// Text for a terminal: bytes from a file or a page shown without letting
// them steer the terminal.
#pragma once

#include <string_view>

#include "runtime/text.h"

// text with every control byte (below 0x20, and 0x7F) written as "\x" and
// two lower-case hex digits; every other byte, UTF-8 included, stays.
// PrintableText("10.1/a\x1b[2J") == "10.1/a\\x1b[2J"; PrintableText("中") == "中".
Text PrintableText(std::string_view text);
