// Dropping repeated items, and the character and list helpers it uses.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

// Keeps the first occurrence of each item, in place. The items are the pieces
// of text split at separator (bySeparator true) or its characters
// (SplitCharacters). The kept items are joined by separator. Items compare
// byte for byte, case significant.
// RemoveDuplicates("a=1; b=2; a=1", "; ", true) == "a=1; b=2";
// RemoveDuplicates("abcab", ",", false) == "a,b,c".
Text RemoveDuplicates(std::string_view text, std::string_view separator, bool bySeparator);

// Cuts text into characters: a byte above 128 that is not the last byte
// takes the next byte with it; CR LF is one character; any other byte is one.
// Replaces *pieces (which may be null) and returns the number of pieces.
// SplitCharacters("a\r\nb") == 3 with pieces {"a", "\r\n", "b"}.
std::int64_t SplitCharacters(std::string_view text, TextList* pieces);

// 1-based index of the first item equal to text; -1 when there is none.
std::int64_t IndexOfText(const TextList& list, std::string_view text);
