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
// Each DOI comes with where it was found, its row's 来源 (ImportSource): the
// file's base name and the BibTeX entry's key, the RIS record's number, the
// line a table's record starts on, or the line of any other text. A BibTeX
// text is read item by item (domain/bibtex.h), an entry held whole until it
// closes; a DOI between entries names the file alone.
//
//   DoiImport import;
//   import.TakeFile("refs.bib", onBatch, &error);    // {"10.1000/x"}, {"refs.bib：smith2020"}
//   import.TakeFile("more.csv", onBatch, &error);   // no DOI refs.bib gave comes again
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "domain/doi.h"
#include "runtime/text.h"

// The name 来源 gives text that came from the clipboard.
inline constexpr std::string_view kClipboardSourceName = "剪贴板";

// A row's 来源 as shown and kept: ImportSource("refs.bib", "smith2020") ==
// "refs.bib：smith2020"; ImportSource("a.ris", "第 12 条"); "" place gives the
// name alone.
Text ImportSource(std::string_view name, std::string_view place);

// How much of a text's start tells a table from other text.
inline constexpr std::size_t kTableSniffBytes = 64 * 1024;

// What a text is, judged from head, its start (kTableSniffBytes of it, or
// the whole text when whole): RIS when its first line that is not blank
// opens a record ("TY  - "), BibTeX when a line opens an item ("@article{"),
// a table when CsvDelimiterOf (text/csv.h) finds a delimiter, else lines.
// KindOf("TY  - JOUR\nDO  - 10.1/x\nER  - \n", true) == TextKind::kRis.
enum class TextKind { kLines, kTable, kBibtex, kRis };
TextKind KindOf(std::string_view head, bool whole);

class DoiImport {
 public:
  // Gets the DOIs found, in order, and beside each its 来源; false stops
  // the reading (no failure).
  using BatchSink = std::function<bool(TextList&& dois, TextList&& sources)>;

  // Hands the DOIs of the file at path that this import has not taken yet
  // to onBatch, at most kIntakeBatchLines (domain/intake.h) at a time. The
  // file is read piece by piece, never held whole; only a regular file up to
  // 1 GiB is read (ReadFileChunks, runtime/file_chunks.h). false, with
  // *error (when not null), when it cannot be read: the DOIs before a
  // failure midway stay handed over.
  bool TakeFile(const std::string& path, const BatchSink& onBatch, std::string* error = nullptr);
  // The same for text at hand; name stands for the file's name in 来源.
  void TakeBytes(std::string_view bytes, const BatchSink& onBatch, std::string_view name = kClipboardSourceName);

  // How many DOIs this import has taken so far.
  std::size_t taken() const { return seen_.size(); }

 private:
  std::unordered_set<Text, DoiHash, DoiEqual> seen_;
};

// Every DOI of one text, each once, in order: a new import's TakeBytes.
// ExtractDois("see doi:10.1000/ABC. and (https://doi.org/10.1000%2Fabc)") == {"10.1000/ABC"};
// ExtractDois("T,10.1000/x,http://dx.doi.org/10.1000/x\nJ,10.1000/y,AUG\n") == {"10.1000/x", "10.1000/y"}.
TextList ExtractDois(std::string_view text);
