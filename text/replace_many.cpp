/*
 * Runs up to five search-and-replace pairs through ReplaceText, one after another. The count,
 * start and case setting are shared by every pair, and each pair works on the result of the pair
 * before it.
 */
#include "text/replace_many.h"

#include <array>
#include <utility>

Text ReplaceMany(std::string_view text, const ReplaceManyOptions& options) {
  // A start of 0 is read as 1, the first byte; every other start value is passed on as it is.
  const std::int64_t start = options.start == 0 ? 1 : options.start;
  const std::array<std::pair<std::string_view, std::string_view>, 5> pairs{{
      {options.search1, options.replacement1},
      {options.search2, options.replacement2},
      {options.search3, options.replacement3},
      {options.search4, options.replacement4},
      {options.search5, options.replacement5},
  }};
  Text result(text);
  // The order of the pairs matters: in "ab", pair a→b gives "bb", and then pair b→c gives "cc".
  for (const auto& [search, replacement] : pairs) {
    // An empty search changes nothing, so skipping it saves a copy of the text.
    if (search.empty()) continue;  // an empty search text changes nothing; skip the copy
    result = ReplaceText(result, search,
                         {.replacement = replacement,
                          .start = start,
                          .count = options.count,
                          .caseSensitive = options.caseSensitive});
  }
  return result;
}
