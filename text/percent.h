// Percent escapes, as URLs and file names made from URLs write a byte.
#pragma once

#include "runtime/text.h"

// Appends c to *out as "%" and two upper-case hex digits.
// Text s = "a"; AppendPercentEscape(&s, ' '); s == "a%20"
void AppendPercentEscape(Text* out, unsigned char c);

// The value of a hex digit of an escape, either case; -1 for any other byte.
// HexDigitValue('b') == 11; HexDigitValue('g') == -1.
int HexDigitValue(char c);
