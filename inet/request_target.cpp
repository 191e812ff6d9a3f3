/*
 * Percent-encodes only the bytes that MustEncode rejects and copies every other byte unchanged.
 * The escape itself comes from AppendPercentEscape.
 */
#include "inet/request_target.h"

#include "text/percent.h"

namespace {
bool MustEncode(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"': case '#': case '<': case '>': case '[': case '\\':
    case ']': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string EncodeRequestTarget(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    // Converting to unsigned char makes bytes 0x80 and up compare above 0x7F instead of negative.
    const auto c = static_cast<unsigned char>(ch);
    if (MustEncode(c)) {
      AppendPercentEscape(&out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}
