#include "inet/request_target.h"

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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (MustEncode(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}
