// Up to five search-and-replace pairs in one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/text.h"

struct ReplaceManyOptions {
  std::optional<std::int64_t> count = {};  // given: the count of every replacement; omitted: all
  std::int64_t start = 0;             // 0 becomes 1; any other value goes on unchanged
  bool caseSensitive = false;
  std::string_view search1 = {};
  std::string_view replacement1 = {};
  std::string_view search2 = {};
  std::string_view replacement2 = {};
  std::string_view search3 = {};
  std::string_view replacement3 = {};
  std::string_view search4 = {};
  std::string_view replacement4 = {};
  std::string_view search5 = {};
  std::string_view replacement5 = {};
};

// Applies the pairs 1 to 5 in order with ReplaceText, each on the result of
// the one before; a pair with an empty search text changes nothing.
// ReplaceMany("a\\/b", {.search1 = "\\"}) == "a/b";
// ReplaceMany("ab", {.search1 = "a", .replacement1 = "b", .search2 = "b", .replacement2 = "c"}) == "cc".
Text ReplaceMany(std::string_view text, const ReplaceManyOptions& options);
