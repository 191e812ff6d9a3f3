// The DOI of a line and the DOIs of a text, on any bytes:
//  - a DOI the line gives, given again, comes back unchanged, and compares
//    the same as itself in either letter case;
//  - HoldsDoi says whether the line gives one;
//  - every DOI taken from a text is a DOI line of its own, each once;
//  - the DOIs taken, one a line, give the same list again.
//
// Input: the text, as it is.
#include <string>

#include "fuzz_input.h"
#include "domain/doi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(HoldsDoi(text) == DoiOfLine(text).has_value());
  if (const std::optional<Text> doi = DoiOfLine(text)) {
    FUZZ_CHECK(DoiOfLine(*doi) == doi);
    FUZZ_CHECK(SameDoi(*doi, ToUpper(*doi)));
    FUZZ_CHECK(DoiHash{}(*doi) == DoiHash{}(ToLower(*doi)));
  }

  const TextList dois = ExtractDois(text);
  for (std::size_t i = 0; i < dois.size(); ++i) {
    FUZZ_CHECK(DoiOfLine(dois[i]) == dois[i]);
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(!SameDoi(dois[i], dois[j]));
  }
  FUZZ_CHECK(ExtractDois(JoinTexts(dois, "\n")) == dois);
  return 0;
}
