// The PDFs of a job written back into copies of the reference files their
// DOIs were imported from, for the reference manager to take in again.
//
// For each BibTeX or RIS file imported (domain/doi_import.h judges which a
// text is, as the import did), a copy is written into the export folder:
// refs.bib gives refs.pdf.bib, export.ris gives export.pdf.ris. In it each
// entry with a DOI whose PDF is in the folder (FileIsThere) gets a link to
// the file, and every other byte stays as it was: line ends, encoding,
// comments, entries without a PDF.
//   BibTeX: a field "file = {:/abs/path/10.1000_x.pdf:PDF}", as JabRef and
//     Zotero read it (":", ";" and "\" in the path escaped with "\"), after
//     the entry's last field, on a line of its own indented as that field
//     when the entry has lines; an entry that has a file field already gets
//     ours appended to it after ";", as JabRef joins files.
//   RIS: a line "L1  - /abs/path/10.1000_x.pdf" before the record's "ER  -",
//     with that line's line end.
//
//   WithPdfLinks(bib, TextKind::kBibtex, pdfOf, &linked);
//   WritePdfLinksBack({{"/home/me/refs.bib", sha256}}, rows, pdfFolder, exportFolder);
//     == {"已写出 refs.pdf.bib（12 条附上 PDF）"}
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "domain/doi_import.h"
#include "domain/rows_view.h"
#include "runtime/text.h"

// A file imported into the list, and the SHA-256 (hex) of its bytes then.
struct ImportedFile {
  std::string path;
  std::string sha256;
};

// The SHA-256 (hex) of the file's bytes; "" when it cannot be read.
std::string FileSha256(const std::string& path);

// bytes, a BibTeX or RIS text, with a link to pdfOf(doi) in each entry for
// whose DOIs (the first that pdfOf gives a path for) pdfOf gives one; *linked
// counts them. Any other kind comes back as it was.
std::string WithPdfLinks(std::string_view bytes, TextKind kind,
                         const std::function<std::string(std::string_view doi)>& pdfOf, std::size_t* linked);

// The copy of each BibTeX or RIS file of files, written with its links into
// folder (WriteFileBytes: whole and durably), when at least one entry got
// a PDF of rows (named in pdfFolder). One message per file written or left
// unwritten, for the status bar or the summary:
//   "已写出 refs.pdf.bib（12 条附上 PDF）"
//   "未写出 refs.pdf.bib：无法读取 refs.bib（没有那个文件或目录）"
//   "未写出 refs.pdf.bib：refs.bib 是 UTF-16 文本"
//   "未写出 refs.pdf.bib：refs.bib 在导入后改过"
//   "无法写入 /out/refs.pdf.bib：权限不够"
// Files of other kinds (a CSV, a list) and files no entry of which got a
// PDF say nothing. *unwritten (when not null) counts the copies not written.
TextList WritePdfLinksBack(std::span<const ImportedFile> files, RowsView rows, const std::string& pdfFolder,
                           const std::string& folder, std::size_t* unwritten = nullptr);
