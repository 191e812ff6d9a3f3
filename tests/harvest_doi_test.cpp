#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "domain/doi.h"
#include "engine/progress.h"
#include "domain/doi_finder.h"
#include "domain/doi_import.h"
#include "temp_folder.h"
#include "text/lines.h"

namespace {

using namespace std::string_literals;

struct DoiCase {
  std::string line;
  std::optional<std::string> doi;
  std::size_t dois = 1;  // how many DOIs the line holds, when it holds one
};

const std::string kNbsp = "\xC2\xA0";
const std::string kIdeographicSpace = "\xE3\x80\x80";
const std::string kZwsp = "\xE2\x80\x8B";
const std::string kBom = "\xEF\xBB\xBF";

// A line's DOI, by the DOI Handbook's syntax (prefix "10." and a registrant
// code of four digits or more with dotted sub-codes, "/", a suffix of any
// printable characters, letter case kept) and by how DOIs stand in text:
// bare, after a "doi:" label, as a resolver URL, a URN or info URI, a
// publisher's "/doi/" path, in quotes, brackets, markup or a sentence.
const DoiCase kLines[] = {
    // The syntax.
    {"10.1000/182", "10.1000/182"},
    {"10.1000.10/abc", "10.1000.10/abc"},
    {"10.12345/x", "10.12345/x"},
    {"10.1000/ABC", "10.1000/ABC"},
    {"10.1000/a;b:c=d+e!f$g*h~i@j&k", "10.1000/a;b:c=d+e!f$g*h~i@j&k"},
    {"10.1000/p07?q", "10.1000/p07?q"},
    {"10.1000/\xE4\xB8\xAD\xE6\x96\x87", "10.1000/\xE4\xB8\xAD\xE6\x96\x87"},
    {"10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O",
     "10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O"},
    {"10.1000/a%2Fb", "10.1000/a%2Fb"},  // a bare DOI is never decoded
    {"10.1/x", std::nullopt},             // registrant codes have four digits or more
    {"10.123/x", std::nullopt},
    {"10.0.9.3/1341787", std::nullopt},
    {"10.1000./x", std::nullopt},
    {"10..1000/x", std::nullopt},
    {"10.1000/", std::nullopt},
    {"10./x", std::nullopt},
    {"10.1000", std::nullopt},
    {"11.1000/x", std::nullopt},
    {"10,1000/x", std::nullopt},
    {"10.10a0/x", std::nullopt},
    // Labels and blanks.
    {"doi:10.1000/x", "10.1000/x"},
    {"DOI: 10.1000/x", "10.1000/x"},
    {"doi 10.1000/x", "10.1000/x"},
    {" \t10.1000/x \t", "10.1000/x"},
    {kNbsp + "10.1000/x" + kIdeographicSpace, "10.1000/x"},
    {"DOI\xEF\xBC\x9A" "10.3969/j.issn.1000-0000.2021.02.001\xE3\x80\x82", "10.3969/j.issn.1000-0000.2021.02.001"},
    {"doi10.1000/x", std::nullopt},
    {"x10.1000/y", std::nullopt},
    // Invisible marks go wherever they stand.
    {kBom + "10.1000/x", "10.1000/x"},
    {"10.10" + kZwsp + "00/x" + kZwsp, "10.1000/x"},
    {"10.1000/a\xE2" + kBom + "\x80\x8B" + "b", "10.1000/ab"},
    // URL forms: a query or fragment is no part of the DOI, escapes are decoded once.
    {"https://doi.org/10.1000/x", "10.1000/x"},
    {"HTTPS://DX.DOI.ORG/10.1000/x", "10.1000/x"},
    {"https://www.doi.org/10.1000/x", "10.1000/x"},
    {"doi.org/10.1000/x", "10.1000/x"},
    {"dx.doi.org/10.1000/x", "10.1000/x"},
    {"urn:doi:10.1000/x", "10.1000/x"},
    {"info:doi/10.1000/x", "10.1000/x"},
    {"https://doi.org/10.1000/x?utm_source=y", "10.1000/x"},
    {"https://doi.org/10.1000/x#section", "10.1000/x"},
    {"https://www.example.com/doi/pdf/10.1080/01639374.2013.773953?casa_token=abc", "10.1080/01639374.2013.773953"},
    {"https://pubs.example.org/doi/abs/10.1021/x.5b00001", "10.1021/x.5b00001"},
    {"https://example.org/handle/10.1000/x", "10.1000/x"},
    {"https://doi.org/10.1000/p07%3Fq", "10.1000/p07?q"},
    {"https://doi.org/10.1000%2Fabc%252F", "10.1000/abc%2F"},
    {"https://doi.org/10.1000/35:4%3C449::AID%3e3.0", "10.1000/35:4<449::AID>3.0"},
    {"https://doi.org/10.1000/a%00b", "10.1000/a%00b"},
    {"https://doi.org/10.1000/x%20y", "10.1000/x"},
    {"https://doi.org/%2010.1000/x", "10.1000/x"},
    {"https://doi.org/10.1000/x.", "10.1000/x"},
    {"(https://doi.org/10.1016/j.x.2018.10.004)>>/Border[0", "10.1016/j.x.2018.10.004"},
    {"https://example.org/resolve?id=10.1000%2Fx&lang=en", "10.1000/x"},
    {"http://10.0.9.3/1341787", std::nullopt},  // an address, not a DOI
    {"http://10.1000.0.1/1341787", std::nullopt},
    {"http://user@10.1000.0.1:8080/1341787", std::nullopt},
    {"//10.1000/x", std::nullopt},
    {"https://example.org/", std::nullopt},
    // Where a DOI in running text ends.
    {"\"10.1000/x\"", "10.1000/x"},
    {"'10.1000/x'", "10.1000/x"},
    {"<10.1000/x>", "10.1000/x"},
    {"10.1234/gad.15.4).", "10.1234/gad.15.4"},
    {"10.1000/x.,;:", "10.1000/x"},
    {"10.1000/a(b)c).", "10.1000/a(b)c"},
    {"[10.1000/x]", "10.1000/x"},
    {"10.1000/x</a>", "10.1000/x"},
    {"<p>10.1000/x<br>", "10.1000/x"},
    {"10.1000/x,10.1000/y", "10.1000/x,10.1000/y"},
    {"10.1145/3341301\\_3359630", "10.1145/3341301_3359630"},
    {"10.1145/3341301{\\_}3359630", "10.1145/3341301_3359630"},
    {"doi = {10.1000/{ABC}x},", "10.1000/ABCx"},
    {"doi = \"10.1000/a\\%b\",", "10.1000/a%b"},
    // Several on one line: the first is asked, the rest counted, each once.
    {"10.1021/ja01577a030 10.1021/ci025584y", "10.1021/ja01577a030", 2},
    {"10.1021/ja01577a030\t10.1021/ci025584y", "10.1021/ja01577a030", 2},
    {"10.1017/abc<br/><br/>10.1080/def", "10.1017/abc", 2},
    {"https://doi.org/10.1000/x 10.1000/X", "10.1000/x", 1},
    // No DOI.
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"# comment", std::nullopt},
    {"@article{key,", std::nullopt},
    {"10.1000/" + std::string(kMaxListLineBytes, 'a'), std::nullopt},  // too long to be a DOI line
};

TEST(DoiOfLine, Table) {
  for (const DoiCase& c : kLines) {
    SCOPED_TRACE(c.line.substr(0, 100));
    EXPECT_EQ(DoiOfLine(c.line), c.doi);
    EXPECT_EQ(HoldsDoi(c.line), c.doi.has_value());
    EXPECT_EQ(CountLineDois(c.line), c.doi ? c.dois : 0);
    // The same line imported gives the same DOI first.
    const TextList imported = ExtractDois(c.line);
    EXPECT_EQ(imported.empty() ? std::nullopt : std::optional<std::string>(imported.front()), c.doi);
    // A DOI given, read again, is itself.
    if (c.doi) {
      EXPECT_EQ(DoiOfLine(*c.doi), c.doi);
    }
  }
}

TEST(MoreDoisNote, SaysHowManyMore) {
  EXPECT_EQ(MoreDoisNote("10.1021/ja01577a030 10.1021/ci025584y 10.1000/x"), "本行另有 2 个 DOI，可用 导入参考文献 取全部");
  EXPECT_EQ(MoreDoisNote("10.1000/x https://doi.org/10.1000/X"), "");
  EXPECT_EQ(MoreDoisNote("no DOI"), "");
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

// Files in the shape of what reference managers, citation databases and
// readers export, written by hand, each with the DOIs it holds written down
// first: every DOI once, in order, the first spelling of each kept.
TEST(ExtractDois, FromFilesOfEveryKind) {
  struct Case {
    std::string file;
    TextList dois;
  };
  const Case cases[] = {
      // Web of Science, CSV with unquoted cells: the DOI and its link are cells of their own.
      {"wos.csv", {"10.1002/aqc.3680", "10.1038/s41586-021-03000-1", "10.1016/j.watres.2021.117001"}},
      {"wos.txt", {"10.1016/j.watres.2020.116000", "10.1103/PhysRevLett.125.010001"}},
      // Scopus: the link's query holds the DOI, encoded; one record has it only there.
      {"scopus.csv", {"10.1016/j.jex.2020.01.001", "10.1021/acs.nanolett.9b00001", "10.1145/3200000.3200001"}},
      // Mendeley: DOIs run together in markup, an address in a URL, "{\_}" escapes.
      {"mendeley.bib",
       {"10.1016/j.cell.2020.01.001", "10.1017/S0000000000000001", "10.1080/00000000.2019.1600001",
        "10.1145/3341301_3359630"}},
      {"jabref.bib",
       {"10.1109/TPAMI.2020.2900001", "10.1007/978-3-030-00001-1_1", "10.5555/12345678",
        "10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O"}},
      {"zotero.ris", {"10.1371/journal.pone.0200001", "10.1101/gad.15.4", "10.1016/j.cell.2009.01.002"}},
      {"zotero.csv", {"10.3390/app11010001", "10.3390/app11010002", "10.48550/arXiv.2001.00001"}},
      {"endnote.txt", {"10.1021/acs.jpcb.5b00001", "10.1007/978-3-319-00000-0_2"}},
      {"pdf_references.txt",
       {"10.1063/1.1300001", "10.1101/gad.15.4", "10.1021/ja01577a030", "10.1021/ci025584y", "10.1016/j.x.2018.10.004",
        "10.3969/j.issn.1000-0000.2021.02.001"}},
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

// Each DOI comes with where it was found: the BibTeX entry's key, the RIS
// record's number, the line a table's record starts on (a quoted cell over
// two lines counts both), the line of any other text; the file's base name
// first, or the clipboard's. A DOI taken before keeps its first place.
TEST(DoiImport, EachDoiComesWithWhereItWasFound) {
  struct Case {
    std::string name;
    std::string text;  // a file of tests/data/write_back when it ends in its name
    std::vector<std::pair<Text, Text>> found;
  };
  const std::string data = std::string(DOI_HARVEST_TEST_DATA) + "/write_back/";
  const Case cases[] = {
      {"refs.bib",
       "",
       {{"10.1000/saved.1", "refs.bib：smith2020"},
        {"10.1000/nopdf.2", "refs.bib：nopdf2021"},
        {"10.1000/saved.3", "refs.bib：hasfile2019"},
        {"10.1000/saved.4", "refs.bib：oneline"}}},
      {"export.ris", "", {{"10.1000/ris.saved", "export.ris：第 2 条"}, {"10.1000/ris.nopdf", "export.ris：第 3 条"}}},
      {"wos.csv", "", {{"10.1000/csv.a", "wos.csv：第 2 行"}, {"10.1000/csv.b", "wos.csv：第 4 行"}}},
      {"lines.txt",
       "Smith J. A title. doi:10.1000/l.1\r\n\r\nand https://doi.org/10.1000/l.2 10.1000/L.1\n",
       {{"10.1000/l.1", "lines.txt：第 1 行"}, {"10.1000/l.2", "lines.txt：第 3 行"}}},
      {"between.bib",
       "see 10.1000/b.0 first\n@article{k1, note = \"x, y = {z}\", doi = {10.1000/b.1}}\n"
       "@comment{an \" alone 10.1000/b.2}\n@book(k3, doi = {10.1000/b.3})",
       {{"10.1000/b.0", "between.bib"},
        {"10.1000/b.1", "between.bib：k1"},
        {"10.1000/b.2", "between.bib"},
        {"10.1000/b.3", "between.bib：k3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = c.text.empty() ? data + c.name : folder.Write(c.name, c.text);
    std::vector<std::pair<Text, Text>> found;
    std::string error;
    ASSERT_TRUE(DoiImport().TakeFile(
        path,
        [&found](TextList&& dois, TextList&& sources) {
          EXPECT_EQ(dois.size(), sources.size());
          for (std::size_t i = 0; i < dois.size(); ++i) found.emplace_back(dois[i], sources[i]);
          return true;
        },
        &error))
        << error;
    EXPECT_EQ(found, c.found);
  }
  // Text at hand names the clipboard; one import takes a DOI once.
  DoiImport import;
  std::vector<Text> sources;
  const auto take = [&sources](TextList&&, TextList&& more) {
    sources.insert(sources.end(), more.begin(), more.end());
    return true;
  };
  import.TakeBytes("TY  - JOUR\nDO  - 10.1000/c.1\nER  - \n", take);
  import.TakeBytes("10.1000/C.1\n10.1000/c.2\n", take);
  EXPECT_EQ(sources, (std::vector<Text>{"剪贴板：第 1 条", "剪贴板：第 2 行"}));
}

// What a list line can never hold (a cell's quotes, the next cell) a table
// keeps apart; the text around them does not matter.
TEST(ExtractDois, TablesAndText) {
  struct Case {
    const char* name;
    std::string text;
    TextList dois;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"a DOI followed by a cell", "J,10.1002/aqc.3680,http://dx.doi.org/10.1002/aqc.3680,AUG\nJ,10.1000/y,x,SEP\n",
       {"10.1002/aqc.3680", "10.1000/y"}},
      {"semicolons", "\"DOI\";\"Title\"\n\"10.1000/a\";\"T; U\"\n\"10.1000/b\";\"V\"\n", {"10.1000/a", "10.1000/b"}},
      {"a quoted cell over two lines", "a,b\n1,\"see\n10.1000/x\"\n2,3\n", {"10.1000/x"}},
      {"a single line is text", "10.1000/a,b", {"10.1000/a,b"}},
      {"DOIs in other letter case once", "10.1000/X\n10.1000/x\nhttps://doi.org/10.1000/X", {"10.1000/X"}},
      {"NUL bytes end no text", "a 10.1000/a\0b 10.1000/b\0\0 10.1000/c"s, {"10.1000/a", "10.1000/b", "10.1000/c"}},
      {"UTF-16 without its mark", "1\0" "0\0.\0" "1\0" "0\0" "0\0" "0\0/\0x\0\n\0"s, {"10.1000/x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractDois(c.text), c.dois) << c.name;
}

// What the finder finds in text fed to it in pieces of the given lengths
// (the last piece: the rest).
TextList ScannedInPieces(std::string_view text, std::vector<std::size_t> lengths) {
  TextList found;
  DoiScanner scanner([&found](std::string_view doi) {
    found.emplace_back(doi);
    return true;
  });
  for (const std::size_t length : lengths) {
    scanner.Feed(text.substr(0, length));
    text.remove_prefix(std::min(length, text.size()));
  }
  scanner.Feed(text);
  scanner.Finish();
  return found;
}

// The finder over a text in pieces cut anywhere finds what it finds in the
// whole: a DOI, a URL or a field across the cut is found once, whole.
TEST(DoiScanner, AnyCutFindsWhatTheWholeFinds) {
  const std::string text =
      "doi = {10.1000/{A}b}, https://doi.org/10.1000%2Fc?x=1 10.1000/d\r\n(10.1000/e). " + kZwsp + "10.1000/f\n";
  TextList whole;
  FindDois(text, [&whole](std::string_view doi) {
    whole.emplace_back(doi);
    return true;
  });
  EXPECT_EQ(whole, (TextList{"10.1000/Ab", "10.1000/c", "10.1000/d", "10.1000/e", "10.1000/f"}));
  for (std::size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(ScannedInPieces(text, {cut}), whole) << "cut at " << cut;
}

// A text without line ends is searched in parts, never held whole: DOIs
// between blanks are all found, wherever the parts and the pieces end.
TEST(DoiScanner, LongLinesAreSearchedInParts) {
  std::string text;
  TextList planted;
  for (int i = 0; text.size() < (5u << 20); ++i) {
    text += std::string(static_cast<std::size_t>(1000 + i * 7919 % 100000), 'x') + " ";
    planted.push_back("10.1000/" + std::to_string(i));
    text += planted.back() + " ";
  }
  for (const std::size_t piece : {std::size_t{4096}, std::size_t{1} << 20, text.size()}) {
    EXPECT_EQ(ScannedInPieces(text, std::vector<std::size_t>(text.size() / piece, piece)), planted) << piece;
  }
}

// A human check is counted under its own name, not as a limit.
TEST(FormatCounts, HumanChecksApartAndRowsWithoutDoiOnlyWhenThereAreSome) {
  OutcomeCounts counts;
  counts.Add(OutcomeKind::kFound);
  counts.Add(OutcomeKind::kProxyError);
  counts.Add(OutcomeKind::kHumanCheck);
  counts.Add(OutcomeKind::kLimited);
  counts.Add(OutcomeKind::kLimited);
  EXPECT_EQ(FormatCounts(counts), "找到 1，无按钮 0，错误 1，人机验证 1，限流 2");
  counts.Add(OutcomeKind::kNotDoi);
  counts.Add(OutcomeKind::kNotDoi);
  EXPECT_EQ(FormatCounts(counts), "找到 1，无按钮 0，错误 1，人机验证 1，限流 2，不是 DOI 2");
}

}  // namespace
