// The name of a DOI's file in the download folder, what a PDF file is, and
// the files saved under the names an earlier version gave.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/harvest_list.h"
#include "runtime/text.h"

// Where a job's PDFs go: the folder "pdf" in the job's folder, beside the
// exported lists, whether the window or `collect` runs the job.
// PdfFolderOf("/home/u/out") == "/home/u/out/pdf".
Text PdfFolderOf(std::string_view jobFolder);

// What the first bytes of every PDF are.
inline constexpr std::string_view kPdfSignature = "%PDF-";
// What a whole PDF has within its last kPdfEndWindow bytes.
inline constexpr std::string_view kPdfEnd = "%%EOF";
inline constexpr std::size_t kPdfEndWindow = 1024;

// Whether the file at path begins with kPdfSignature: a file the folder
// already holds whole. A symbolic link there is not followed: false.
bool HoldsPdf(const std::string& path);

// The longest name before ".pdf".
inline constexpr std::size_t kMaxPdfStemBytes = 200;

// The DOI as a file name of its own, one name per DOI: "_" becomes "%5F" and
// then "/" becomes "_" (so "_" in a name always stands for "/"); letters,
// digits and ". - ( )" stay; every other byte becomes "%XX" (upper-case
// hex), and so does a leading ".", so the file neither hides nor names a
// folder above. A name that would pass kMaxPdfStemBytes is cut (never inside
// a "%XX") to end with "~" and the first 12 hex digits of the SHA-256 of the
// whole DOI, within kMaxPdfStemBytes; ".pdf" follows. No name holds "/" or
// NUL or begins with "."; none is longer than 204 bytes. An empty DOI gives
// "%.pdf", which no other DOI gives.
// PdfFileName("10.1000/a_b c") == "10.1000_a%5Fb%20c.pdf"; PdfFileName("../x") == "%2E._x.pdf".
Text PdfFileName(std::string_view doi);

// The file name of a row whose line is line: its DOI's (DoiOfLine), so that
// "doi:10.1000/x", " 10.1000/x " and "10.1000/x" share one file; a line without a DOI
// (no file is fetched for it) names its own.
// RowPdfFileName("https://doi.org/10.1000/x") == "10.1000_x.pdf".
Text RowPdfFileName(std::string_view line);

// The name an earlier version gave (to the row's line as it stood): "_" kept as it is, a long name cut at
// kMaxPdfStemBytes without a mark, so that two DOIs could share one.
// EarlierPdfFileName("10.1000/a_b") == "10.1000_a_b.pdf".
Text EarlierPdfFileName(std::string_view doi);

// The files a download's rows saved under earlier names, found again. Of the
// DOIs that share an earlier name ("10.1000/a_b" and "10.1000/a/b"), the earlier
// download gave the file to the first in the list, and so does this.
//   const EarlierPdfFiles earlier(list, order);
//   earlier.Adopt(folder, doi);   // before asking whether the file is there
class EarlierPdfFiles {
 public:
  // From the rows of list at order, in the order the download takes them.
  EarlierPdfFiles(const HarvestList& list, const std::vector<int>& order);

  // Renames folder's file under the earlier name of the line doi (a PDF by
  // its first bytes) to RowPdfFileName(doi), when the name is doi's and no file has the
  // new one yet. True when it renamed; false when there was nothing to do or
  // the rename failed (the file is then fetched again, as any missing one).
  bool Adopt(const std::string& folder, std::string_view doi) const;

 private:
  // Earlier name -> its DOI, for the names that changed.
  std::unordered_map<std::string, std::string> owners_;
};
