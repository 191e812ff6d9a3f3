#include "text/markers.h"

namespace {

// Callers write a double quote inside a marker as "#引号".
Text QuoteMarker(std::string_view marker) {
  return ReplaceText(marker, "#引号", {.replacement = "\""});
}

}  // namespace

Text TextBetween(std::string_view text, std::string_view left, std::string_view right, std::int64_t start,
                 bool ignoreCase) {
  const Text l = QuoteMarker(left);
  const Text r = QuoteMarker(right);
  const std::int64_t p = FindText(text, l, start, ignoreCase);
  if (p == kNotFound) return Text();
  const std::int64_t s = p + TextLength(l);
  const std::int64_t q = FindText(text, r, s, ignoreCase);
  if (q == kNotFound) return Text();
  return MidText(text, s, q - s);
}

Text TextBefore(std::string_view text, std::string_view separator, std::int64_t start, bool ignoreCase) {
  const std::int64_t n = TextLength(text);
  std::int64_t p = kNotFound;
  if (start < 0) {
    // -m searches from n - m + 1, -1 from past the end; written as a sum so
    // that no start (INT64_MIN included) is negated.
    const std::int64_t from = start == -1 ? n + 1 : n + 1 + start;
    p = FindTextBackward(text, separator, from, ignoreCase);
  } else {
    p = FindText(text, separator, start == 0 ? 1 : start, ignoreCase);
  }
  if (p == kNotFound) return Text();
  return LeftText(text, p - 1);
}
