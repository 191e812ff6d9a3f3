// Header lines by name: what a header block or an answer's headers say.
#pragma once

#include <optional>
#include <string_view>

// The value of the first line of block named name: the line's text before
// its first ":", blanks after it dropped, equal to name with ASCII case
// ignored (a line that begins with a blank continues the one before and
// names nothing). The value has its blanks around it dropped. Lines end at
// CR and at LF alike, so a status line ("HTTP/1.1 200 OK") names nothing.
// nullopt when no line has the name.
// HeaderLineValue("HTTP/1.1 429 x\r\nretry-after :  2 \r\n", "Retry-After") == "2";
// HeaderLineValue("X-Accept: 1", "Accept") == std::nullopt.
std::optional<std::string_view> HeaderLineValue(std::string_view block, std::string_view name);
