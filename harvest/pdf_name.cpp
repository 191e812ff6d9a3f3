/*
 * Builds a DOI's download file name byte by byte, cutting at kMaxPdfStemBytes before any byte
 * whose whole escape would not fit.
 */
#include "harvest/pdf_name.h"

#include "text/percent.h"

namespace {

bool Stays(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == '(' || c == ')';
}

}  // namespace

Text PdfFileName(std::string_view doi) {
  if (doi.empty()) return "%.pdf";
  Text name;
  // Worst case is three bytes per DOI byte, capped at the stem limit, plus four for ".pdf".
  name.reserve(std::min(doi.size() * 3, kMaxPdfStemBytes) + 4);
  for (std::size_t i = 0; i < doi.size(); ++i) {
    const char c = doi[i];
    // Bytes this input byte adds: for "a b", 1 + 3 + 1, giving "a%20b"; a leading "." takes 3.
    const std::size_t width = (c == '/' || (Stays(c) && !(i == 0 && c == '.'))) ? 1 : 3;
    // Whole escapes only: a cut "%2" would read as something else.
    if (name.size() + width > kMaxPdfStemBytes) break;
    if (c == '/') {
      name += '_';
    } else if (width == 1) {
      name += c;
    } else {
      AppendPercentEscape(&name, static_cast<unsigned char>(c));
    }
  }
  name += ".pdf";
  return name;
}
