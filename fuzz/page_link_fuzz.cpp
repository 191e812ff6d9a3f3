// The download link cut out of a page where it lies, against the page read
// whole: every backslash removed, then the text between the markers
// (TextBetween).
//
// Input: the page.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "domain/page_link.h"
#include "text/markers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  std::string text = page.substr(0, page.find('\0'));
  std::erase(text, '\\');
  FUZZ_CHECK(LinkFromPage(page) == TextBetween(text, kLinkLeftMarker, kLinkRightMarker));
  return 0;
}
