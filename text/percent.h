// Percent escapes, as URLs and file names made from URLs write a byte.
#pragma once

#include "runtime/text.h"

// Appends c to *out as "%" and two upper-case hex digits.
// Text s = "a"; AppendPercentEscape(&s, ' '); s == "a%20"
void AppendPercentEscape(Text* out, unsigned char c);
