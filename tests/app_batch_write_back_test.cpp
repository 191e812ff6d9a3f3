// `doi-harvest collect --extract … --download`: each row's 来源 in the report,
// and the PDFs saved written back into copies of the BibTeX and RIS files
// imported, every other byte as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_run.h"
#include "domain/report.h"
#include "mirror_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Fixture(const std::string& name) {
  return ReadFileBytes(std::string(DOI_HARVEST_TEST_DATA) + "/write_back/" + name);
}

std::string Pdf() { return "%PDF-1.7\nthe article\n%%EOF\n"; }

// A mirror whose pages link a PDF for the saved DOIs and none for the others.
std::map<std::string, MirrorPage> Pages() {
  std::map<std::string, MirrorPage> pages;
  for (const std::string doi : {"10.1000/saved.1", "10.1000/saved.3", "10.1000/saved.4", "10.1000/ris.saved"}) {
    pages["/" + doi] = {.body = DownloadButtonPage("/files/" + doi + ".pdf")};
    pages["/files/" + doi + ".pdf"] = {.body = Pdf()};
  }
  for (const std::string doi : {"10.1000/nopdf.2", "10.1000/ris.nopdf"}) pages["/" + doi] = {.body = "<html>无按钮</html>"};
  return pages;
}

// The PDF saved for doi, by its absolute path.
std::string SavedPdf(const TempFolder& out, const std::string& doi) {
  for (const auto& entry : std::filesystem::directory_iterator(out.Path("pdf"))) {
    const std::string name = entry.path().filename().string();
    if (name.find(doi.substr(doi.find('/') + 1)) != std::string::npos && name.ends_with(".pdf")) {
      return std::filesystem::absolute(entry.path()).lexically_normal().string();
    }
  }
  ADD_FAILURE() << "no PDF for " << doi;
  return {};
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// What pybtex (Debian's python3-pybtex) reads differently in after than in
// before: "KEY\tFIELD\tVALUE" lines.
std::string BibtexDifferences(const std::string& before, const std::string& after, const TempFolder& folder) {
  const std::string out = folder.Path("diff.out");
  Child python({"/usr/bin/python3", std::string(DOI_HARVEST_TEST_DATA) + "/write_back/bib_diff.py", before, after},
               EnvironmentWith({}), -1, out, folder.Path("diff.err"));
  const std::optional<int> status = python.WaitFor(std::chrono::seconds(60));
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ReadFileBytes(folder.Path("diff.err"));
  return ReadFileBytes(out);
}

// The last field of each report line after the header, by the line's DOI.
std::map<std::string, std::string> Sources(const TempFolder& out) {
  std::map<std::string, std::string> sources;
  TextList lines = SplitText(ReadFileBytes(out.Path(std::string(kReportFileName))), "\r\n");
  EXPECT_TRUE(!lines.empty() && lines.front().ends_with(",最近一次说明,来源"));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    sources[lines[i].substr(0, lines[i].find(','))] = lines[i].substr(lines[i].rfind(',') + 1);
  }
  return sources;
}

TEST_F(BatchTest, SavedPdfsAreLinkedInCopiesOfTheImportedFiles) {
  MirrorServer mirror(Pages());
  const std::string bib = folder_.Write("refs.bib", Fixture("refs.bib"));
  const std::string ris = folder_.Write("export.ris", Fixture("export.ris"));
  const std::string csv = folder_.Write("wos.csv", Fixture("wos.csv"));
  TempFolder out;
  const Ran outcome = Run({"collect", "--extract", bib, "--extract", ris, "--extract", csv, "--mirror", mirror.host(),
                           "--out", out.path().string(), "--download"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：已写出 refs.pdf.bib（3 条附上 PDF）\n"));
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：已写出 export.pdf.ris（1 条附上 PDF）\n"));
  // A table gets no copy.
  EXPECT_THAT(outcome.err, Not(HasSubstr("wos.pdf")));
  EXPECT_EQ(Sources(out), (std::map<std::string, std::string>{{"10.1000/saved.1", "refs.bib：smith2020"},
                                                              {"10.1000/nopdf.2", "refs.bib：nopdf2021"},
                                                              {"10.1000/saved.3", "refs.bib：hasfile2019"},
                                                              {"10.1000/saved.4", "refs.bib：oneline"},
                                                              {"10.1000/ris.saved", "export.ris：第 2 条"},
                                                              {"10.1000/ris.nopdf", "export.ris：第 3 条"},
                                                              {"10.1000/csv.a", "wos.csv：第 2 行"},
                                                              {"10.1000/csv.b", "wos.csv：第 4 行"}}));

  // BibTeX: the new field after the last, its line ending in CR LF as the
  // file's do; appended to a file field there was; on the line of a
  // one-line entry. Not a byte else.
  const std::string pdf1 = SavedPdf(out, "10.1000/saved.1");
  const std::string pdf3 = SavedPdf(out, "10.1000/saved.3");
  const std::string pdf4 = SavedPdf(out, "10.1000/saved.4");
  const std::string copy = ReadFileBytes(out.Path("refs.pdf.bib"));
  std::string expected = Fixture("refs.bib");
  expected = Replaced(expected, "doi = {10.1000/saved.1}\r\n}",
                      "doi = {10.1000/saved.1},\r\n  file = {:" + pdf1 + ":PDF}\r\n}");
  expected = Replaced(expected, "old.pdf:PDF}", "old.pdf:PDF;:" + pdf3 + ":PDF}");
  expected = Replaced(expected, "{10.1000/saved.4}}", "{10.1000/saved.4}, file = {:" + pdf4 + ":PDF}}");
  EXPECT_EQ(copy, expected);
  // A BibTeX reader of its own sees the same entries but for the files.
  EXPECT_EQ(BibtexDifferences(bib, out.Path("refs.pdf.bib"), folder_),
            "hasfile2019\tfile\tOlder copy:/home/me/old.pdf:PDF;:" + pdf3 + ":PDF\n"
            "oneline\tfile\t:" + pdf4 + ":PDF\n"
            "smith2020\tfile\t:" + pdf1 + ":PDF\n");

  // RIS: an L1 line before the record's end, nothing else.
  EXPECT_EQ(ReadFileBytes(out.Path("export.pdf.ris")),
            Replaced(Fixture("export.ris"), "DO  - 10.1000/ris.saved\nER  - ",
                     "DO  - 10.1000/ris.saved\nL1  - " + SavedPdf(out, "10.1000/ris.saved") + "\nER  - "));
  // The files imported are as they were.
  EXPECT_EQ(ReadFileBytes(bib), Fixture("refs.bib"));
}

// A file changed after it was imported gets no copy, and the run says so
// and fails; the others are written.
TEST_F(BatchTest, AFileChangedSinceItsImportGetsNoCopy) {
  MirrorServer mirror(Pages());
  const std::string bib = folder_.Write("refs.bib", Fixture("refs.bib"));
  const std::string ris = folder_.Write("export.ris", Fixture("export.ris"));
  TempFolder out;
  bool changed = false;
  const Ran outcome = Run({"collect", "--extract", bib, "--extract", ris, "--mirror", mirror.host(), "--out",
                           out.path().string(), "--download"},
                          [&] {
                            if (!changed) folder_.Write("refs.bib", Fixture("refs.bib") + "@misc{late, doi = {10.1/z}}\r\n");
                            changed = true;
                          });
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：未写出 refs.pdf.bib：refs.bib 在导入后改过\n"));
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：已写出 export.pdf.ris（1 条附上 PDF）\n"));
  EXPECT_FALSE(std::filesystem::exists(out.Path("refs.pdf.bib")));
}

}  // namespace
