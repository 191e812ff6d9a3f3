// The PDF links written into a copy of a BibTeX or RIS text: where each
// goes, and that nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include "engine/write_back.h"

namespace {

// Every DOI of these cases that has a PDF: "/p/<suffix>.pdf".
std::string PdfOf(std::string_view doi) {
  if (!doi.starts_with("10.1000/pdf")) return {};
  return "/p/" + std::string(doi.substr(8)) + ".pdf";
}

TEST(WithPdfLinks, EachEntryWithAPdfGetsItsLinkAndNothingElseChanges) {
  struct Case {
    const char* name;
    TextKind kind;
    std::string text;
    std::string linked;
    std::size_t count;
  };
  const Case cases[] = {
      {"an entry in parentheses, no comma after its last field", TextKind::kBibtex,
       "@article(a,\n\tdoi = \"10.1000/pdf1\"\n)\n", "@article(a,\n\tdoi = \"10.1000/pdf1\",\n\tfile = {:/p/pdf1.pdf:PDF}\n)\n", 1},
      {"an empty file field takes ours alone; a quoted one after ;", TextKind::kBibtex,
       "@misc{b, file = {}, doi = {10.1000/pdf2}}\n@misc{c, file = \"x.pdf\", doi = {10.1000/pdf3}}",
       "@misc{b, file = {:/p/pdf2.pdf:PDF}, doi = {10.1000/pdf2}}\n"
       "@misc{c, file = \"x.pdf;:/p/pdf3.pdf:PDF\", doi = {10.1000/pdf3}}", 2},
      {"a file field of a macro is left alone", TextKind::kBibtex, "@misc{d, file = pdfs, doi = {10.1000/pdf4}}",
       "@misc{d, file = pdfs, doi = {10.1000/pdf4}}", 0},
      {"no PDF, a comment and a string untouched", TextKind::kBibtex,
       "@comment{doi = {10.1000/pdf5}}\n@string{s = \"10.1000/pdf6\"}\n@misc{e, doi = {10.1000/none}}\n",
       "@comment{doi = {10.1000/pdf5}}\n@string{s = \"10.1000/pdf6\"}\n@misc{e, doi = {10.1000/none}}\n", 0},
      {"an entry never closed is text", TextKind::kBibtex, "@misc{f, doi = {10.1000/pdf7}\n",
       "@misc{f, doi = {10.1000/pdf7}\n", 0},
      {"RIS in CR LF, the last ER without a line end", TextKind::kRis,
       "TY  - JOUR\r\nDO  - 10.1000/pdf8\r\nER  - \r\nTY  - JOUR\r\nDO  - 10.1000/none\r\nER  - \r\n"
       "TY  - BOOK\r\nUR  - https://doi.org/10.1000/pdf9\r\nER  -",
       "TY  - JOUR\r\nDO  - 10.1000/pdf8\r\nL1  - /p/pdf8.pdf\r\nER  - \r\nTY  - JOUR\r\nDO  - 10.1000/none\r\nER  - \r\n"
       "TY  - BOOK\r\nUR  - https://doi.org/10.1000/pdf9\r\nL1  - /p/pdf9.pdf\r\nER  -", 2},
      {"a table is no reference file", TextKind::kTable, "DOI,T\n10.1000/pdf10,x\n", "DOI,T\n10.1000/pdf10,x\n", 0},
  };
  for (const Case& c : cases) {
    std::size_t linked = 99;
    EXPECT_EQ(WithPdfLinks(c.text, c.kind, PdfOf, &linked), c.linked) << c.name;
    EXPECT_EQ(linked, c.count) << c.name;
  }
  // A path's own ":" ";" and "\" are escaped as JabRef reads them.
  std::size_t linked = 0;
  EXPECT_EQ(WithPdfLinks("@misc{g, doi = {10.1000/x}}", TextKind::kBibtex,
                         [](std::string_view) { return std::string("/a:b;c\\d.pdf"); }, &linked),
            "@misc{g, doi = {10.1000/x}, file = {:/a\\:b\\;c\\\\d.pdf:PDF}}");
  EXPECT_EQ(linked, 1u);
}

}  // namespace
