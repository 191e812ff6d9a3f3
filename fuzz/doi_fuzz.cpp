// The DOI finder, a line's DOI and the import of any text, on any bytes:
//  - HoldsDoi and CountLineDois say whether DoiOfLine gives a DOI, and
//    CountLineDois and MoreDoisNote how many different DOIs the finder finds;
//  - a DOI the line gives, given again, comes back unchanged, and compares
//    the same as itself in either letter case;
//  - every DOI found in a text is a DOI line of its own and, imported alone,
//    gives itself; the first found is the text's DOI as a line;
//  - the finder over the text in two pieces, cut where the last byte says,
//    finds what it finds in the whole;
//  - an import of the text takes each DOI once;
//  - the CSV reader, fed in pieces, gives the cells of the whole, and a
//    table written out again from its cells reads back to them.
//
// Input: the text, as it is.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "domain/doi.h"
#include "domain/doi_finder.h"
#include "domain/doi_import.h"
#include "text/csv.h"
#include "text/lines.h"

namespace {

TextList Found(std::string_view text) {
  TextList found;
  FindDois(text, [&found](std::string_view doi) {
    found.emplace_back(doi);
    return true;
  });
  return found;
}

using Cells = std::vector<std::string>;

// The cells of text by delimiter, each ended by its kind, fed in two pieces.
Cells ReadCells(std::string_view text, char delimiter, std::size_t cut) {
  Cells cells(1);
  const CsvCellSink sink = [&cells](std::string_view piece, CsvEnd end) {
    cells.back() += piece;
    if (end == CsvEnd::kNone) return;
    cells.back() += end == CsvEnd::kRecord ? "|R" : "|C";
    cells.emplace_back();
  };
  CsvReader reader(delimiter);
  reader.Feed(text.substr(0, cut), sink);
  reader.Feed(text.substr(cut), sink);
  reader.Finish(sink);
  FUZZ_CHECK(cells.back().empty());
  cells.pop_back();
  return cells;
}

// The cells written out again as RFC 4180 writes them, every cell quoted.
std::string WriteCells(const Cells& cells, char delimiter) {
  std::string text;
  for (const std::string& cell : cells) {
    text += '"';
    for (const char c : std::string_view(cell).substr(0, cell.size() - 2)) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += '"';
    text += cell.ends_with("|R") ? '\n' : delimiter;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<Text> line = DoiOfLine(text);
  FUZZ_CHECK(HoldsDoi(text) == line.has_value());
  FUZZ_CHECK((CountLineDois(text) > 0) == line.has_value());
  if (line) {
    FUZZ_CHECK(DoiOfLine(*line) == line);
    FUZZ_CHECK(SameDoi(*line, ToUpper(*line)));
    FUZZ_CHECK(DoiHash{}(*line) == DoiHash{}(ToLower(*line)));
  }

  const TextList found = Found(text);
  for (const Text& doi : found) {
    FUZZ_CHECK(DoiOfLine(doi) == doi);
    FUZZ_CHECK(ExtractDois(doi) == TextList{doi});
  }
  if (size <= kMaxListLineBytes) {
    FUZZ_CHECK(found.empty() ? !line : line == found.front());
    TextList distinct;
    for (const Text& doi : found) {
      if (std::none_of(distinct.begin(), distinct.end(), [&doi](const Text& d) { return SameDoi(d, doi); })) {
        distinct.push_back(doi);
      }
    }
    FUZZ_CHECK(CountLineDois(text) == distinct.size());
    FUZZ_CHECK(MoreDoisNote(text).empty() == (distinct.size() < 2));
  }

  const std::size_t cut = size == 0 ? 0 : static_cast<unsigned char>(text.back()) * size / 256;
  TextList pieced;
  DoiScanner scanner([&pieced](std::string_view doi) {
    pieced.emplace_back(doi);
    return true;
  });
  scanner.Feed(text.substr(0, cut));
  scanner.Feed(text.substr(cut));
  scanner.Finish();
  FUZZ_CHECK(pieced == found);

  const TextList dois = ExtractDois(text);
  for (std::size_t i = 0; i < dois.size(); ++i) {
    FUZZ_CHECK(DoiOfLine(dois[i]) == dois[i]);
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(!SameDoi(dois[i], dois[j]));
  }

  for (const char delimiter : {',', '\t'}) {
    const Cells cells = ReadCells(text, delimiter, text.size());
    FUZZ_CHECK(ReadCells(text, delimiter, cut) == cells);
    FUZZ_CHECK(ReadCells(WriteCells(cells, delimiter), delimiter, cut) == cells);
  }
  return 0;
}
