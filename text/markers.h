// Cutting text at markers and separators.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

// The bytes strictly between the first left marker found at or after start
// and the first right marker after it; "" when either is missing. In both
// markers (never in the text) every "#引号" stands for one double quote.
// start below 1 means the first byte. ignoreCase applies to both searches.
// TextBetween("x=\"42\" y", "#引号", "#引号") == "42";
// TextBetween("<a><b>", "<", ">") == "a".
Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 std::int64_t start = 0, bool ignoreCase = false);

// Everything in front of the separator; "" when it is missing.
// start >= 0 searches forward from start (0: 1), and bytes in front of start
// belong to the result. start < 0 searches backward: -1 finds the last
// separator, -m (m > 1) the last one that ends before position n - m + 1.
// TextBefore("a: b: c", ": ") == "a"; TextBefore("a: b: c", ": ", -1) == "a: b".
Text TextBefore(std::string_view text, std::string_view separator,
                std::int64_t start = 0, bool ignoreCase = false);
