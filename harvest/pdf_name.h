// The name of a DOI's file in the download folder.
#pragma once

#include <string_view>

#include "runtime/text.h"

// The longest name before ".pdf".
inline constexpr std::size_t kMaxPdfStemBytes = 200;

// The DOI as a file name of its own: "/" becomes "_", letters, digits and
// ". - _ ( )" stay, every other byte becomes "%XX" (upper-case hex), a
// leading "." becomes "%2E" so the file neither hides nor names a folder
// above, the name is cut to kMaxPdfStemBytes (never inside a "%XX"), and
// ".pdf" follows. The name never holds "/" and is never "." or "..". An
// empty DOI gives "%.pdf", which no DOI gives.
// PdfFileName("10.1000/a b") == "10.1000_a%20b.pdf"; PdfFileName("../x") == "%2E._x.pdf".
Text PdfFileName(std::string_view doi);
