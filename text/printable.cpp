/*
 * Prepares text for display. PrintableText escapes control bytes, and ShownText cuts the text
 * after a fixed count of UTF-8 characters and adds an ellipsis.
 */
#include "text/printable.h"

Text PrintableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  Text out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // ESC (0x1b) becomes the four characters "\x1b"; DEL (0x7F) becomes "\x7f".
    if (c < 0x20 || c == 0x7F) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

Text ShownText(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Continuation bytes (10xxxxxx) belong to the character before them, so a stray one at the
    // very start is skipped without being counted.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // inside a character
    // at is the first byte of the 201st character, so the cut never splits a character.
    if (++chars > kShownChars) return ConcatTexts(text.substr(0, at), "…");
  }
  return Text(text);
}
