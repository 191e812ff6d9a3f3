// Helpers shared by the fuzz targets.
//
// A target's input is its fields separated by NUL bytes (a Text never holds
// one), and, where a routine takes numbers or flags, a few trailing bytes
// that FuzzedDataProvider reads from the end. A seed file is therefore
// readable: "text\0left\0right" followed by its option bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The input's pieces between NUL bytes; at least `count` of them, the
// missing ones empty.
inline std::vector<std::string_view> NulFields(std::string_view input, std::size_t count) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t nul = input.find('\0');
    fields.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  if (fields.size() < count) fields.resize(count);
  return fields;
}

// A property the target checks; a broken one aborts, and libFuzzer saves the
// input that broke it.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)

// ASCII letters folded, every other byte as it is: the ignore-case rule of
// the text routines.
inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 0-based index of the first needle at or after from, by plain scanning; npos
// for an empty needle (never found).
inline std::size_t NaiveFind(std::string_view hay, std::string_view needle, std::size_t from, bool ignoreCase) {
  if (needle.empty() || from > hay.size() || needle.size() > hay.size() - from) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < needle.size() && match; ++k) {
      match = ignoreCase ? FoldAscii(hay[i + k]) == FoldAscii(needle[k]) : hay[i + k] == needle[k];
    }
    if (match) return i;
  }
  return std::string_view::npos;
}
