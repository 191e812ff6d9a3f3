// The download link cut out of a page where it lies, against the page read
// whole: every backslash removed (ReplaceMany), then the text between the
// markers (TextBetween).
//
// Input: the page.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "domain/page_link.h"
#include "text/markers.h"
#include "text/replace_many.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string_view text = std::string_view(page).substr(0, page.find('\0'));
  FUZZ_CHECK(LinkFromPage(page) == TextBetween(ReplaceMany(text, {.search1 = "\\"}), kLinkLeftMarker, kLinkRightMarker));
  return 0;
}
