// Taking the DOIs out of any text (a BibTeX, RIS or EndNote file, a CSV or
// TSV export, a reference list, a web page's text): 导入参考文献…,
// 从剪贴板提取 DOI and `collect --extract` alike.
//
// The bytes are decoded as a list's are (text/text_decoder.h). A table
// (CsvDelimiterOf, text/csv.h, judged from its first kTableSniffBytes) is
// read cell by cell, and each cell searched on its own, so that a DOI never
// runs into the next cell; any other text is searched whole (FindDois,
// domain/doi_finder.h). Every byte is read: a NUL ends nothing here but a
// DOI.
//
// One import (the files chosen together, the clipboard's text, the --extract
// files of a command) takes each DOI once, letter case ignored (SameDoi), in
// the order found; the first spelling stays.
//
//   DoiImport import;
//   import.TakeFile("refs.bib", onBatch, &error);
//   import.TakeFile("more.csv", onBatch, &error);   // no DOI refs.bib gave comes again
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "domain/doi.h"
#include "runtime/text.h"

// How much of a text's start tells a table from other text.
inline constexpr std::size_t kTableSniffBytes = 64 * 1024;

class DoiImport {
 public:
  // Gets the DOIs found, in order; false stops the reading (no failure).
  using BatchSink = std::function<bool(TextList&& dois)>;

  // Hands the DOIs of the file at path that this import has not taken yet
  // to onBatch, at most kIntakeBatchLines (domain/intake.h) at a time. The
  // file is read piece by piece, never held whole; only a regular file up to
  // 1 GiB is read (ReadFileChunks, runtime/file_chunks.h). false, with
  // *error (when not null), when it cannot be read: the DOIs before a
  // failure midway stay handed over.
  bool TakeFile(const std::string& path, const BatchSink& onBatch, std::string* error = nullptr);
  // The same for text at hand.
  void TakeBytes(std::string_view bytes, const BatchSink& onBatch);

  // How many DOIs this import has taken so far.
  std::size_t taken() const { return seen_.size(); }

 private:
  std::unordered_set<Text, DoiHash, DoiEqual> seen_;
};

// Every DOI of one text, each once, in order: a new import's TakeBytes.
// ExtractDois("see doi:10.1000/ABC. and (https://doi.org/10.1000%2Fabc)") == {"10.1000/ABC"};
// ExtractDois("T,10.1000/x,http://dx.doi.org/10.1000/x\nJ,10.1000/y,AUG\n") == {"10.1000/x", "10.1000/y"}.
TextList ExtractDois(std::string_view text);
