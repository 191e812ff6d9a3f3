// The names of the downloaded files: one name per DOI, every name a plain
// file of the folder, and files saved under the earlier names found again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/download.h"
#include "domain/pdf_name.h"
#include "runtime/files.h"
#include "runtime/sha256.h"
#include "temp_folder.h"

namespace {

TEST(PdfFileNameTest, NamesStayInTheFolder) {
  struct Case {
    std::string doi;
    std::string name;
  };
  const std::string longDoi(250, 'a');
  const Case cases[] = {
      {"10.1000/182", "10.1000_182.pdf"},
      {"10.1000/a_b", "10.1000_a%5Fb.pdf"},
      {"10.1000/a/b", "10.1000_a_b.pdf"},
      {"10.1000/%41~", "10.1000_%2541%7E.pdf"},
      {"10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D",
       "10.1002_(SICI)1097-4636(199706)35%3A4%3C477%3A%3AAID-JBM8%3E3.0.CO%3B2-D.pdf"},
      {"../../etc/passwd", "%2E._.._etc_passwd.pdf"},
      {"..", "%2E..pdf"},
      {".hidden", "%2Ehidden.pdf"},
      {"a b\\c", "a%20b%5Cc.pdf"},
      {"\xE4\xB8\xAD", "%E4%B8%AD.pdf"},
      {std::string("x\0y", 3), "x%00y.pdf"},
      {"", "%.pdf"},
      {std::string(200, 'a'), std::string(200, 'a') + ".pdf"},  // fits: no mark
      {longDoi, std::string(187, 'a') + "~" + Sha256Hex(longDoi).substr(0, 12) + ".pdf"},
      // Cut before an escape that would not fit whole.
      {std::string(186, 'a') + " b" + std::string(20, 'c'),
       std::string(186, 'a') + "~" + Sha256Hex(std::string(186, 'a') + " b" + std::string(20, 'c')).substr(0, 12) +
           ".pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doi);
    EXPECT_EQ(PdfFileName(c.doi), c.name);
  }
}

// DOIs made to collide under a careless rule: "_" against "/", a literal
// "%5F" against "_", a "~" where the cut mark goes, long ones that agree
// for 200 bytes and more, and random bytes.
TEST(PdfFileNameTest, DistinctDoisGetDistinctPlainNames) {
  std::mt19937 random(20240501);
  const std::string alphabet = std::string("ab_/%5F.~-()") + '\0' + "\xE4\x80\x7F ";
  std::vector<std::string> dois = {"10.1000/a_b", "10.1000/a/b", "10.1000/a%5Fb", "10.1000/a%255Fb", "_", "/", "%5F",
                                   "~",        "%7E",      ".",          "%2E",          "",  "%"};
  const std::string shared(195, 'x');
  for (const char* tail : {"", "a", "b", "_", "/", "~0123456789ab", "%", "aa", "ab"}) {
    dois.push_back(shared + tail);
    dois.push_back(shared + "/////" + tail);
    dois.push_back(shared + "_____" + tail);
  }
  for (int i = 0; i < 20000; ++i) {
    std::string doi(random() % 400, '\0');
    for (char& c : doi) c = alphabet[random() % alphabet.size()];
    dois.push_back(std::move(doi));
  }
  std::map<std::string, std::string> owner;
  for (const std::string& doi : dois) {
    const Text name = PdfFileName(doi);
    EXPECT_EQ(name.find('/'), Text::npos) << name;
    EXPECT_EQ(name.find('\0'), Text::npos) << name;
    EXPECT_NE(name.front(), '.') << name;
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(name.ends_with(".pdf")) << name;
    const auto [it, added] = owner.emplace(name, doi);
    EXPECT_TRUE(added || it->second == doi) << "\"" << doi << "\" and \"" << it->second << "\" share " << name;
  }
}

std::string Pdf(std::string_view text) { return "%PDF-1.4\n" + std::string(text) + "\n%%EOF\n"; }

// A folder that a download of the earlier version filled: each file goes
// to the DOI the earlier download gave it, the first in the list of those
// that shared its name, and keeps its bytes.
TEST(EarlierPdfFilesTest, FilesUnderEarlierNamesGoToTheDoiTheyWereSavedFor) {
  const std::string longDoi = "10.1000/" + std::string(250, 'l');
  HarvestList list;
  for (const char* doi : {"10.1000/a_b", "10.1000/a/b", "10.1000/c/d", "10.1000/c_d", "10.1000/plain"}) list.rows.emplace_back(doi);
  list.rows.emplace_back(longDoi);
  const std::vector<int> order = {0, 1, 2, 3, 4, 5};
  TempFolder folder;
  // a_b came first in the list and got the shared name; so did c/d, whose
  // name has not changed.
  folder.Write("10.1000_a_b.pdf", Pdf("a_b"));
  folder.Write("10.1000_c_d.pdf", Pdf("c/d"));
  folder.Write("10.1000_plain.pdf", Pdf("plain"));
  folder.Write(EarlierPdfFileName(longDoi), Pdf("long"));

  const EarlierPdfFiles earlier(list, order);
  for (const int row : order) earlier.Adopt(folder.path().string(), list.rows[static_cast<std::size_t>(row)].doi());

  EXPECT_EQ(ReadFileBytes(folder.Path(PdfFileName("10.1000/a_b"))), Pdf("a_b"));
  EXPECT_EQ(ReadFileBytes(folder.Path(PdfFileName("10.1000/c/d"))), Pdf("c/d"));
  EXPECT_EQ(ReadFileBytes(folder.Path(PdfFileName("10.1000/plain"))), Pdf("plain"));
  EXPECT_EQ(ReadFileBytes(folder.Path(PdfFileName(longDoi))), Pdf("long"));
  // a/b and c_d have no file: they are fetched.
  std::vector<std::string> left = {PdfFileName("10.1000/a_b"), PdfFileName(longDoi), "10.1000_c_d.pdf", "10.1000_plain.pdf"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(NamesIn(folder.path()), left);

  // Run again, nothing moves: the files are where they belong.
  for (const int row : order) EXPECT_FALSE(earlier.Adopt(folder.path().string(), list.rows[static_cast<std::size_t>(row)].doi()));
}

// Only a PDF is taken, and never over a file that has the new name.
TEST(EarlierPdfFilesTest, NeitherAPageNorOverAFileSavedSince) {
  HarvestList list;
  list.rows.emplace_back("10.1000/x_y");
  list.rows.emplace_back("10.1000/p_q");
  TempFolder folder;
  folder.Write("10.1000_x_y.pdf", "<html>saved by hand</html>");
  folder.Write("10.1000_p_q.pdf", Pdf("earlier"));
  folder.Write(PdfFileName("10.1000/p_q"), Pdf("since"));
  const EarlierPdfFiles earlier(list, {0, 1});
  EXPECT_FALSE(earlier.Adopt(folder.path().string(), "10.1000/x_y"));
  EXPECT_FALSE(earlier.Adopt(folder.path().string(), "10.1000/p_q"));
  EXPECT_EQ(ReadFileBytes(folder.Path(PdfFileName("10.1000/p_q"))), Pdf("since"));
  EXPECT_EQ(ReadFileBytes(folder.Path("10.1000_x_y.pdf")), "<html>saved by hand</html>");
}

}  // namespace
