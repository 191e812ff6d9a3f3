// Percent escapes, as URLs and file names made from URLs write a byte.
#pragma once

#include <string_view>

#include "runtime/text.h"

// Appends c to *out as "%" and two upper-case hex digits.
// Text s = "a"; AppendPercentEscape(&s, ' '); s == "a%20"
void AppendPercentEscape(Text* out, unsigned char c);

// text as the path of a URL carries it (RFC 3986): letters, digits,
// "-._~", the sub-delimiters "!$&'()*+,;=", ":", "@" and "/" stay; every
// other byte ("%", "?", "#", blanks, quotes, "<>\^`{|}", every byte 0x80
// and up, every control byte) becomes "%XX". A server that decodes the path
// once reads text byte for byte; "?" and "#" no longer end it.
// EncodeUrlPath("10.1000/p07?q 中") == "10.1000/p07%3Fq%20%E4%B8%AD".
Text EncodeUrlPath(std::string_view text);

// The value of a hex digit of an escape, either case; -1 for any other byte.
// HexDigitValue('b') == 11; HexDigitValue('g') == -1.
int HexDigitValue(char c);
