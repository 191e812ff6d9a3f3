/*
 * Drops repeated items from a text cut either at a separator or into characters, keeping each
 * item's first occurrence in its place and joining the kept items with the separator again.
 * SplitCharacters does the character cut. IndexOfText is a separate linear lookup that gives
 * 1-based positions.
 */
#include "text/duplicates.h"

#include <string>
#include <unordered_set>
#include <vector>

// The views in seen and kept point into pieces, which lives until JoinTexts has copied them.
Text RemoveDuplicates(std::string_view text, std::string_view separator, bool bySeparator) {
  TextList pieces;
  if (bySeparator) {
    pieces = SplitText(text, separator);
  } else {
    SplitCharacters(text, &pieces);
  }
  // A set in place of a search through the kept list keeps long lists linear;
  // the kept items and their order are the same.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> kept;
  for (const Text& piece : pieces) {
    // insert reports false for an item already met, so only its first occurrence is kept: "a",
    // "b", "a" keeps "a", "b".
    if (seen.insert(piece).second) kept.push_back(piece);
  }
  return JoinTexts(kept, separator);
}

std::int64_t SplitCharacters(std::string_view text, TextList* pieces) {
  TextList local;
  // With a null pieces the cut goes into a throwaway list, so the count is still returned.
  TextList& out = pieces ? *pieces : local;
  out.clear();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t w = 1;
    // The last byte is always one piece, even above 128, because it has no next byte to take.
    if (i + 1 < n) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // The test is strictly above 128, so 0x80 itself is one byte; "é" (C3 A9) gives one two-byte
      // piece.
      if (c > 128 || (c == '\r' && text[i + 1] == '\n')) w = 2;
    }
    out.emplace_back(text.substr(i, w));
    i += w;
  }
  return static_cast<std::int64_t>(out.size());
}

std::int64_t IndexOfText(const TextList& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A linear scan that returns the first match only, so a duplicate later in the list is never
    // reported.
    if (list[i] == text) return static_cast<std::int64_t>(i) + 1;
  }
  return kNotFound;
}
