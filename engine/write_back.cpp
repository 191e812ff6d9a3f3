/*
 * Builds linked copies of BibTeX and RIS texts by collecting insertions at offsets into the
 * unedited bytes and splicing them in with Applied. LinkBibtex and LinkRis walk entries or records
 * and ask pdfOf, through PdfOfText, for the first DOI that has a PDF path. WritePdfLinksBack
 * builds pdfOf from rows whose PDF is present, refuses files that are unreadable, UTF-16 or
 * changed since import by SHA-256, and writes a copy only when something was linked, with one
 * message per copy written or refused.
 */
#include "engine/write_back.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/bibtex.h"
#include "domain/doi.h"
#include "domain/doi_finder.h"
#include "domain/outcome.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"
#include "runtime/sha256.h"

namespace {

// Offsets always refer to the unedited text, so insertions never shift one another.
struct Insertion {
  std::size_t at;
  std::string text;
};

std::string Applied(std::string_view bytes, std::vector<Insertion>& insertions) {
  // The stable sort keeps insertions at one offset in push order: "abc" with {1,"X"} then {1,"Y"}
  // gives "aXYbc". Each at must lie within bytes.
  std::ranges::stable_sort(insertions, {}, &Insertion::at);
  std::string out;
  std::size_t added = 0;
  for (const Insertion& insertion : insertions) added += insertion.text.size();
  out.reserve(bytes.size() + added);
  std::size_t copied = 0;
  for (const Insertion& insertion : insertions) {
    out.append(bytes.substr(copied, insertion.at - copied));
    out.append(insertion.text);
    copied = insertion.at;
  }
  out.append(bytes.substr(copied));
  return out;
}

// The path of the first DOI in text that has one.
std::string PdfOfText(std::string_view text, const std::function<std::string(std::string_view)>& pdfOf) {
  std::string pdf;
  FindDois(text, [&](std::string_view doi) {
    pdf = pdfOf(doi);
    return pdf.empty();
  });
  return pdf;
}

bool SameName(std::string_view a, std::string_view b) {
  // std::ranges::equal also requires equal lengths, so "FILE" matches "file" but "files" does not.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A file field's value as JabRef writes one file: description, path and
// type apart by ":", its own ":" ";" and "\" escaped.
std::string FileFieldItem(std::string_view path) {
  // The description stays empty; the path C:\a;b gives :C\:\\a\;b:PDF.
  std::string item = ":";
  for (const char c : path) {
    if (c == ':' || c == ';' || c == '\\') item += '\\';
    item += c;
  }
  return item + ":PDF";
}

// Braces a BibTeX value holds must pair up, or the value would end early.
bool BracesPair(std::string_view text) {
  int level = 0;
  for (const char c : text) {
    level += c == '{' ? 1 : c == '}' ? -1 : 0;
    // A closer before its opener fails at once, so "a}{b" is rejected though its counts match.
    if (level < 0) return false;
  }
  return level == 0;
}

std::string_view LineEndIn(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {};
  // Only the first line is looked at; a text without any LF gives an empty view, which callers
  // treat as one line.
  return lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The blanks a line starts with, for the line holding byte at.
std::string_view IndentAt(std::string_view text, std::size_t at) {
  // rfind from at includes at itself, so the line starts just past the last LF at or before at, or
  // at 0 on the first line.
  const std::size_t lineStart = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
  std::size_t end = lineStart;
  while (end < at && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(lineStart, end - lineStart);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void LinkBibtex(std::string_view bytes, const std::function<std::string(std::string_view)>& pdfOf,
                std::vector<Insertion>& insertions) {
  for (const BibtexItem& item : BibtexItems(bytes)) {
    if (item.kind != BibtexItem::Kind::kEntry) continue;
    const std::string pdf = PdfOfText(bytes.substr(item.begin, item.end - item.begin), pdfOf);
    if (pdf.empty()) continue;
    const std::string value = FileFieldItem(pdf);
    // A path with unpaired braces would end the braced field early, so that entry is left
    // unlinked.
    if (!BracesPair(value)) continue;
    const std::vector<BibtexField> fields = BibtexFields(bytes, item);
    const auto file = std::ranges::find_if(fields, [](const BibtexField& f) { return SameName(f.name, "file"); });
    if (file != fields.end()) {
      const char opener = bytes[file->valueBegin];
      const char closer = bytes[file->valueEnd - 1];
      // A value made of macros or joined parts is left alone.
      if (!((opener == '{' && closer == '}') || (opener == '"' && closer == '"')) || file->valueEnd - file->valueBegin < 2) {
        continue;
      }
      // A two-byte value is an empty {} or "" and takes the item without a leading ";"; otherwise
      // {:a.pdf:PDF} becomes {:a.pdf:PDF;:/p/x.pdf:PDF}.
      const bool empty = file->valueEnd - file->valueBegin == 2;
      insertions.push_back({file->valueEnd - 1, (empty ? "" : ";") + value});
      continue;
    }
    std::size_t last = item.close;
    while (last > item.begin && IsBlank(bytes[last - 1])) --last;
    const std::string_view entry = bytes.substr(item.begin, item.end - item.begin);
    const std::string_view lineEnd = LineEndIn(entry);
    std::string text = bytes[last - 1] == ',' ? "" : ",";
    if (lineEnd.empty()) {
      // A one-line entry gets the field on the same line: @misc{k, title={T}} becomes @misc{k,
      // title={T}, file = {...}}.
      text += " ";
    } else {
      const std::size_t fieldAt =
          fields.empty() ? item.close : static_cast<std::size_t>(fields.back().name.data() - bytes.data());
      const std::string_view indent = fields.empty() ? std::string_view("  ") : IndentAt(bytes, fieldAt);
      text.append(lineEnd).append(indent);
    }
    text += "file = {" + value + "}";
    insertions.push_back({last, std::move(text)});
  }
}

void LinkRis(std::string_view bytes, const std::function<std::string(std::string_view)>& pdfOf,
             std::vector<Insertion>& insertions) {
  std::size_t recordStart = std::string_view::npos;
  std::string_view lastLineEnd = "\n";
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t lf = bytes.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? bytes.size() : lf + 1;
    std::string_view line = bytes.substr(at, next - at);
    std::string_view lineEnd = LineEndIn(line);
    // The last line may lack an LF; it then takes the previous line's ending, or "\n" for a text
    // of one line.
    if (lineEnd.empty()) lineEnd = lastLineEnd;
    std::string_view tag = line;
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    // A TY line opens a record, restarting one left open; an ER line with no TY before it is
    // ignored.
    if (tag.starts_with("TY  -")) {
      recordStart = at;
    } else if (tag.starts_with("ER  -") && recordStart != std::string_view::npos) {
      const std::string pdf = PdfOfText(bytes.substr(recordStart, at - recordStart), pdfOf);
      // A line end in the path would end the line early.
      if (!pdf.empty() && pdf.find_first_of("\r\n") == std::string::npos) {
        // The L1 line goes in front of the ER line, becoming the record's last tag; the text
        // searched for DOIs runs from the TY line up to ER.
        insertions.push_back({at, "L1  - " + pdf + std::string(lineEnd)});
      }
      recordStart = std::string_view::npos;
    }
    lastLineEnd = lineEnd;
    at = next;
  }
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// refs.bib -> refs.pdf.bib; a name of another ending gets the kind's.
std::string CopyName(std::string_view name, TextKind kind) {
  const std::string_view ending = kind == TextKind::kBibtex ? ".bib" : ".ris";
  std::string_view stem = name;
  // A dot at position 0 is no ending: ".bib" gives ".bib.pdf.bib", and "notes" as RIS gives
  // "notes.pdf.ris".
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) stem = name.substr(0, dot);
  return std::string(stem) + ".pdf" + std::string(ending);
}

}  // namespace

std::string FileSha256(const std::string& path) {
  std::string error;
  const Bytes bytes = ReadFileBytes(path, &error);
  return error.empty() ? Sha256Hex(bytes) : std::string();
}

std::string WithPdfLinks(std::string_view bytes, TextKind kind,
                         const std::function<std::string(std::string_view doi)>& pdfOf, std::size_t* linked) {
  std::vector<Insertion> insertions;
  if (kind == TextKind::kBibtex) LinkBibtex(bytes, pdfOf, insertions);
  if (kind == TextKind::kRis) LinkRis(bytes, pdfOf, insertions);
  *linked = insertions.size();
  return Applied(bytes, insertions);
}

TextList WritePdfLinksBack(std::span<const ImportedFile> files, RowsView rows, const std::string& pdfFolder,
                           const std::string& folder, std::size_t* unwritten) {
  TextList said;
  // Every message but "已写出" is a copy not written.
  std::size_t uncounted = 0;
  // Binds to the caller's counter or a local one, so the increments below need no null checks.
  std::size_t& notWritten = unwritten != nullptr ? *unwritten : uncounted;
  notWritten = 0;
  if (files.empty()) return said;
  std::unordered_map<Text, std::string, DoiHash, DoiEqual> pdfs;
  std::error_code ec;
  const std::filesystem::path pdfDir = std::filesystem::absolute(pdfFolder, ec);
  for (const HarvestRow& row : rows) {
    if (!FileIsThere(row.file().kind) || row.file().name.empty()) continue;
    if (std::optional<Text> doi = DoiOfLine(row.doi())) {
      // emplace keeps the first row of a DOI that repeats, keys comparing by DoiHash and DoiEqual;
      // lexically_normal folds "." and ".." segments in the path.
      pdfs.emplace(std::move(*doi), (pdfDir / std::string(row.file().name)).lexically_normal().string());
    }
  }
  if (pdfs.empty()) return said;
  const auto pdfOf = [&pdfs](std::string_view doi) {
    const auto found = pdfs.find(Text(doi));
    return found == pdfs.end() ? std::string() : found->second;
  };
  for (const ImportedFile& file : files) {
    const std::string_view name = BaseName(file.path);
    std::string error;
    const Bytes bytes = ReadFileBytes(file.path, &error);
    // For a UTF-16 byte-order mark KindOf is not used; the name picks the kind, .ris meaning RIS
    // and anything else BibTeX.
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    const TextKind kind =
        utf16 ? (name.ends_with(".ris") ? TextKind::kRis : TextKind::kBibtex)
              : KindOf(std::string_view(bytes).substr(0, kTableSniffBytes), bytes.size() <= kTableSniffBytes);
    if (!error.empty()) {
      // What it was is not known any more; a name that says BibTeX or RIS is worth a word.
      if (name.ends_with(".bib") || name.ends_with(".ris")) {
        ++notWritten;
        said.push_back(ConcatTexts("未写出 ", CopyName(name, name.ends_with(".bib") ? TextKind::kBibtex : TextKind::kRis),
                                   "：无法读取 ", name, "（", error, "）"));
      }
      continue;
    }
    if (kind != TextKind::kBibtex && kind != TextKind::kRis) continue;
    const std::string copyName = CopyName(name, kind);
    if (utf16) {
      ++notWritten;
      said.push_back(ConcatTexts("未写出 ", copyName, "：", name, " 是 UTF-16 文本"));
      continue;
    }
    // A file whose bytes changed since its import is refused rather than linked.
    if (Sha256Hex(bytes) != file.sha256) {
      ++notWritten;
      said.push_back(ConcatTexts("未写出 ", copyName, "：", name, " 在导入后改过"));
      continue;
    }
    std::size_t linked = 0;
    const std::string copy = WithPdfLinks(bytes, kind, pdfOf, &linked);
    if (linked == 0) continue;
    const std::string path = JoinPath(folder, copyName);
    const Replaced written = WriteFileBytes(path, copy, &error);
    if (written == Replaced::kNo) {
      ++notWritten;
      said.push_back(ConcatTexts("无法写入 ", path, "：", error));
    } else {
      said.push_back(ConcatTexts("已写出 ", copyName, "（", std::to_string(linked), " 条附上 PDF）"));
      // kNotSynced still counts as written; only the message gains the sync error.
      if (written == Replaced::kNotSynced) said.back() += ConcatTexts("，但未能同步到磁盘：", error);
    }
  }
  return said;
}
