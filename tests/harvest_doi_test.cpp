#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>

#include "domain/doi.h"
#include "engine/progress.h"

namespace {

struct DoiCase {
  std::string line;
  std::optional<std::string> doi;
};

TEST(DoiOfLine, Table) {
  const std::string nbsp = "\xC2\xA0";
  const std::string ideographicSpace = "\xE3\x80\x80";
  const std::string zwsp = "\xE2\x80\x8B";
  const std::string bom = "\xEF\xBB\xBF";
  const DoiCase cases[] = {
      {"10.1000/182", "10.1000/182"},
      {"10.1000.10/abc", "10.1000.10/abc"},
      {"10.1000/ABC", "10.1000/ABC"},  // letter case stays
      // Blanks at both ends, of every kind, but not inside.
      {" \t10.1000/x \t", "10.1000/x"},
      {nbsp + "10.1000/x" + ideographicSpace, "10.1000/x"},
      {ideographicSpace + nbsp + " 10.1000/x" + nbsp, "10.1000/x"},
      {"10.1000/a b", "10.1000/a b"},
      // Zero-width spaces and byte-order marks anywhere.
      {bom + "10.1000/x", "10.1000/x"},
      {"10.10" + zwsp + "00/x" + zwsp, "10.1000/x"},
      {zwsp + " doi:" + bom + "10.1/x", "10.1/x"},
      // A mark that only forms once another is taken out goes as well.
      {"10.1000/a\xE2" + bom + "\x80\x8B" + "b", "10.1000/ab"},
      {"10.1000/a\xE2" + zwsp + "\x80\x8B" + "b", "10.1000/ab"},
      // Prefixes, any letter case, blanks after "doi:" and "doi".
      {"doi:10.1000/x", "10.1000/x"},
      {"DOI: 10.1000/x", "10.1000/x"},
      {"Doi:\t" + ideographicSpace + "10.1000/x", "10.1000/x"},
      {"doi 10.1000/x", "10.1000/x"},
      {"DOI  10.1000/x", "10.1000/x"},
      {"doi10.1000/x", std::nullopt},
      {"info:doi/10.1000/x", "10.1000/x"},
      {"https://doi.org/10.1000/x", "10.1000/x"},
      {"http://doi.org/10.1000/x", "10.1000/x"},
      {"HTTPS://DX.DOI.ORG/10.1000/x", "10.1000/x"},
      {"http://dx.doi.org/10.1000/x", "10.1000/x"},
      // %XX decoded once after a URL prefix only, and never to a NUL.
      {"https://doi.org/10.1000%2Fabc%252F", "10.1000/abc%2F"},
      {"https://doi.org/10.1000/%3Cx%3e", "10.1000/<x>"},
      {"https://doi.org/10.1000/a%zzb%4", "10.1000/a%zzb%4"},
      {"https://doi.org/10.1000/a%00b", "10.1000/a%00b"},
      {"https://doi.org/10%2E1000/x", "10.1000/x"},
      {"https://doi.org/10.1000/x%20%E2%80%8B", "10.1000/x"},
      {"https://doi.org/%2010.1000/x", "10.1000/x"},
      {"10.1000/a%2Fb", "10.1000/a%2Fb"},
      {"doi:10.1000/a%2Fb", "10.1000/a%2Fb"},
      // One prefix only.
      {"doi: https://doi.org/10.1000/x", std::nullopt},
      // The SICI form keeps every byte.
      {"10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O",
       "10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O"},
      // Not a DOI.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"# comment", std::nullopt},
      {"@article{key,", std::nullopt},
      {"10.1000/", std::nullopt},
      {"10./x", std::nullopt},
      {"10.../x", std::nullopt},
      {"10.1000", std::nullopt},
      {"11.1000/x", std::nullopt},
      {"10,1000/x", std::nullopt},
      {"10.10a0/x", std::nullopt},
      {"x10.1000/y", std::nullopt},
      {"https://example.org/10.1000/x", std::nullopt},
      {"doi.org/10.1000/x", std::nullopt},
      {"https://doi.org/", std::nullopt},
  };
  for (const DoiCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DoiOfLine(c.line), c.doi);
    EXPECT_EQ(HoldsDoi(c.line), c.doi.has_value());
  }
}

TEST(SameDoi, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameDoi("10.1000/ABC", "10.1000/abc"));
  EXPECT_TRUE(SameDoi("10.1000/x", "10.1000/x"));
  EXPECT_FALSE(SameDoi("10.1000/x", "10.1000/x "));
  EXPECT_FALSE(SameDoi("10.1000/\xC3\x84", "10.1000/\xC3\xA4"));  // Ä and ä: not ASCII
  EXPECT_FALSE(SameDoi("10.1000/a", "10.1000/b"));
  // The set's hash agrees with the comparison.
  std::unordered_set<std::string, DoiHash, DoiEqual> set{"10.1000/ABC"};
  EXPECT_FALSE(set.insert("10.1000/abc").second);
  EXPECT_TRUE(set.insert("10.1000/abd").second);
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DOI_HARVEST_TEST_DATA) + "/dois/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Files as reference managers and readers have them, written by hand: every
// DOI once, in order, the first spelling of each kept.
TEST(ExtractDois, FromFilesOfEveryKind) {
  struct Case {
    std::string file;
    TextList dois;
  };
  const Case cases[] = {
      {"references.bib",
       {"10.1000/JOE.2020.001", "10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O",
        "10.1145/3341301_3359630"}},
      {"references.ris", {"10.1000/joe.2020.002", "10.1016/j.cell.2009.01.002"}},
      {"export.csv", {"10.1038/s41586-018-0001-1", "10.1103/PhysRevLett.122.010001"}},
      {"endnote.xml", {"10.1016/j.jcp.2015.01.001", "10.1021/acs.jpcb.5b00001"}},
      {"zotero.json", {"10.1093/nar/gkaa1100", "10.1371/journal.pone.0000001"}},
      {"references.txt",
       {"10.1000/joe.2020.003", "10.1000/joe.2020.004", "10.3969/j.issn.1000-0000.2021.02.001", "10.1000/abc(2020)01",
        "10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O", "10.1000/angled"}},
      {"notes.txt", {"10.1000/xyz/123", "10.5555/12345678", "10.1000/quoted", "10.1000/zwsp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = Fixture(c.file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(ExtractDois(text), c.dois);
  }
}

TEST(ExtractDois, EdgesOfABareDoi) {
  struct Case {
    std::string text;
    TextList dois;
  };
  const Case cases[] = {
      {"", {}},
      {"10.1000/x", {"10.1000/x"}},
      {"(10.1000/x)", {"10.1000/x"}},
      {"10.1000/a(b)c).", {"10.1000/a(b)c"}},
      {"[10.1000/x];", {"10.1000/x"}},
      {"10.1000/x.,;", {"10.1000/x"}},
      {"'10.1000/x'", {"10.1000/x"}},
      {"10.1000/x\t10.1000/y\r\n10.1000/X", {"10.1000/x", "10.1000/y"}},
      {"<a href=\"https://doi.org/10.1000/x\">10.1000/x</a>", {"10.1000/x"}},
      {"doi:10.1000/x%2Fy https://doi.org/10.1000/x%2Fy", {"10.1000/x%2Fy", "10.1000/x/y"}},
      {"10.1000/x,10.1000/y", {"10.1000/x,10.1000/y"}},
      {"abc10.1000/x 2-10.1000/y", {"10.1000/y"}},
      {"10.x 10.1000/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtractDois(c.text), c.dois);
  }
}

TEST(FormatCounts, RowsWithoutDoiOnlyWhenThereAreSome) {
  OutcomeCounts counts;
  counts.Add(OutcomeKind::kFound);
  counts.Add(OutcomeKind::kProxyError);
  EXPECT_EQ(FormatCounts(counts), "找到 1，无按钮 0，错误 1，限流 0");
  counts.Add(OutcomeKind::kNotDoi);
  counts.Add(OutcomeKind::kNotDoi);
  EXPECT_EQ(FormatCounts(counts), "找到 1，无按钮 0，错误 1，限流 0，不是 DOI 2");
}

}  // namespace
