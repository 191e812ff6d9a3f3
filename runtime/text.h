// Text operations over byte strings.
//
// A `Text` is a string of bytes in the locale's character set (UTF-8 here),
// never converted: only the screen decodes it. The operations below never put
// a NUL byte into a `Text`; `BytesToText` cuts at the first one.
//
// Positions and lengths count bytes. Positions are 1-based, and a search that
// finds nothing reports -1 (`kNotFound`). Every operation returns a new value
// and leaves its arguments unchanged.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Text = std::string;
using TextList = std::vector<Text>;

inline constexpr std::int64_t kNotFound = -1;

// Number of bytes. TextLength("中") == 3.
std::int64_t TextLength(std::string_view t);

// First / last n bytes. n <= 0 gives ""; n past the end gives t.
// LeftText("abc", 2) == "ab"; RightText("abc", 5) == "abc".
Text LeftText(std::string_view t, std::int64_t n);
Text RightText(std::string_view t, std::int64_t n);

// n bytes from position start, cut at the end. start below 1 counts as 1;
// n <= 0 or start past the end gives "". MidText("abcdef", 3, 2) == "cd".
Text MidText(std::string_view t, std::int64_t start, std::int64_t n);

// Position of the first s in t at or after start (omitted or below 1: 1).
// -1 when there is none or start lies past the end. An empty s is never
// found. ignoreCase matches ASCII letters in either case; other bytes match
// exactly. FindText("abcabc", "c", 4) == 6.
std::int64_t FindText(std::string_view t, std::string_view s,
                      std::optional<std::int64_t> start = std::nullopt,
                      bool ignoreCase = false);

// Position of the last s in t that lies wholly before position start; start
// omitted, or one past the end (or further): the whole text. A start below 1
// finds nothing. An empty s is never found.
// FindTextBackward("abcabc", "bc") == 5; FindTextBackward("abcabc", "bc", 6) == 2.
std::int64_t FindTextBackward(std::string_view t, std::string_view s,
                              std::optional<std::int64_t> start = std::nullopt,
                              bool ignoreCase = false);

struct ReplaceTextOptions {
  std::string_view replacement = {};     // omitted: ""
  std::optional<std::int64_t> start = {}; // omitted or below 1: 1
  std::optional<std::int64_t> count = {}; // omitted: every occurrence; <= 0: none
  bool caseSensitive = true;             // false: ASCII letters match in either case
};

// Each s from start on, left to right and without overlap, becomes the
// replacement; bytes before start are kept. An empty s leaves t unchanged.
// ReplaceText("a\\/b\\/", "\\") == "a/b/";
// ReplaceText("aXaX", "x", {.replacement = "-", .count = 1, .caseSensitive = false}) == "a-aX".
Text ReplaceText(std::string_view t, std::string_view s, const ReplaceTextOptions& options = {});

// ASCII letters changed; every other byte stays. ToUpper("doi:ä") == "DOI:ä".
Text ToUpper(std::string_view t);
Text ToLower(std::string_view t);

// Leading and trailing blanks (space and tab) removed. TrimBlanks(" a b\t") == "a b".
Text TrimBlanks(std::string_view t);

// n spaces; n <= 0 gives "".
Text BlankText(std::int64_t n);

// The pieces of t between the separators, in order. Empty pieces between two
// separators are kept; a separator that ends t yields no trailing empty piece;
// the empty text yields no piece; an empty separator yields t alone.
// SplitText("a\r\n\r\nb\r\n", "\r\n") == {"a", "", "b"}; SplitText("", ",") == {}.
TextList SplitText(std::string_view t, std::string_view sep);

// Value of the decimal number at the start of t (leading blanks and one sign
// allowed), clamped to the 32-bit range; 0 when t does not start with a number.
// TextToInt("81") == 81; TextToInt(" -7x") == -7; TextToInt("port") == 0.
std::int32_t TextToInt(std::string_view t);

// Same bytes, letter case significant.
bool TextEquals(std::string_view a, std::string_view b);

namespace text_internal {
inline std::size_t TotalSize(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  return n;
}
}  // namespace text_internal

// The texts joined in order. ConcatTexts("a", "\r\n", "b") == "a\r\nb".
// Given a Text rvalue first, it appends to that text in place, so a loop of
// `acc = ConcatTexts(std::move(acc), sep, entry)` stays linear.
template <typename... Rest>
Text ConcatTexts(std::string_view first, const Rest&... rest) {
  Text out;
  out.reserve(text_internal::TotalSize({first, std::string_view(rest)...}));
  out.append(first);
  (out.append(std::string_view(rest)), ...);
  return out;
}

template <typename First, typename... Rest>
  requires std::same_as<First, Text>
Text ConcatTexts(First&& first, const Rest&... rest) {
  Text out = std::move(first);
  (out.append(std::string_view(rest)), ...);
  return out;
}

// The items in order with separator between them; no items give "".
// Sized once, so it stays linear however many items there are.
// JoinTexts(TextList{"a=1", "b=2"}, "; ") == "a=1; b=2"; JoinTexts(TextList{}, ",") == "".
template <typename Range>
Text JoinTexts(const Range& items, std::string_view separator) {
  std::size_t size = 0;
  std::size_t count = 0;
  for (const auto& item : items) {
    size += std::string_view(item).size();
    ++count;
  }
  Text out;
  if (count == 0) return out;
  out.reserve(size + (count - 1) * separator.size());
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.append(separator);
    out.append(std::string_view(item));
    first = false;
  }
  return out;
}
