/*
 * Percent-escapes bytes for URL paths and reads hex digits. EncodeUrlPath keeps the unreserved and
 * path-safe bytes as they are and sends every other byte through AppendPercentEscape.
 */
#include "text/percent.h"

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendPercentEscape(Text* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  // The high nibble indexes the table, so it is always in the range 0 to 15: ' ' (0x20) gives
  // "%20".
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 0x0F]);
}

Text EncodeUrlPath(std::string_view text) {
  // "%" is absent from this list, so an existing escape such as "%41" becomes "%2541" and is not
  // kept as it is.
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  Text out;
  // Each byte gives one or three output bytes, so the input size is a lower bound.
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      AppendPercentEscape(&out, c);
    }
  }
  return out;
}
