/*
 * Turns a file or a byte string into batches of new DOIs, each paired with a 来源 naming where it
 * was found. An Extraction decodes the bytes and holds the start until KindOf judges the text to
 * be RIS, BibTeX, a table or plain lines. It then cuts the text into lines, entries or cells and
 * searches each through SearchAt in one DoiScanner, so a DOI is credited to the unit it stands in.
 * Take drops DOIs already in the shared seen set and sends a batch every kIntakeBatchLines. Finish
 * must follow the last Feed to flush what is still held.
 */
#include "domain/doi_import.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "domain/bibtex.h"
#include "domain/doi_finder.h"
#include "domain/intake.h"
#include "runtime/file_chunks.h"
#include "text/csv.h"
#include "text/text_decoder.h"

namespace {

// Pieces a file is read in.
constexpr std::size_t kPieceBytes = 256 * 1024;

std::string_view TrimmedStart(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

TextKind KindOf(std::string_view head, bool whole) {
  bool first = true;
  for (std::size_t at = 0; at < head.size();) {
    std::size_t end = head.find('\n', at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = TrimmedStart(head.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line == "\r") continue;
    // Only the first non-blank line can make the text RIS.
    if (first && line.starts_with("TY  -")) return TextKind::kRis;
    first = false;
    if (line.front() == '@') {
      // NextBibtexItem is asked with whole false, so an item still open at this line's end gives
      // nullopt and counts as BibTeX; an "@" that starts only text does not.
      const std::optional<BibtexItem> item = NextBibtexItem(line, 0, false);
      if (!item || item->kind != BibtexItem::Kind::kText) return TextKind::kBibtex;
    }
  }
  return CsvDelimiterOf(head, whole) ? TextKind::kTable : TextKind::kLines;
}

namespace {

// One source of an import: its bytes, fed in pieces, become batches of DOIs
// and their 来源.
class Extraction {
 public:
  // seen belongs to the DoiImport, so a DOI taken from an earlier source of the same import is not
  // taken again.
  Extraction(std::unordered_set<Text, DoiHash, DoiEqual>& seen, const DoiImport::BatchSink& onBatch,
             std::string_view name)
      : seen_(seen), onBatch_(onBatch), name_(name), scanner_([this](std::string_view doi) { return Take(doi); }) {}

  // False once onBatch has said stop.
  bool Feed(std::string_view bytes) {
    if (!stopped_) Search(decoder_.Feed(bytes), false);
    return !stopped_;
  }
  // The decoder's tail is searched first, then what the table reader, held_ and the scanner still
  // hold; the last, short batch goes out last.
  void Finish() {
    if (!stopped_) Search(decoder_.Finish(), true);
    if (!stopped_ && kind_ == TextKind::kTable) table_->Finish(cell_);
    if (!stopped_ && kind_ == TextKind::kBibtex) TakeItems(true);
    if (!stopped_ && (kind_ == TextKind::kLines || kind_ == TextKind::kRis) && !held_.empty()) TakeLine(held_);
    if (!stopped_) scanner_.Finish();
    if (!stopped_ && !batch_.empty()) onBatch_(std::move(batch_), std::move(sources_));
  }

 private:
  bool Take(std::string_view doi) {
    // emplace keeps the first spelling seen: after "10.1000/abc", a later "10.1000/ABC" is
    // dropped.
    auto [kept, fresh] = seen_.emplace(doi);
    if (!fresh) return true;
    batch_.push_back(*kept);
    sources_.push_back(ImportSource(name_, place_));
    // onBatch answering false sets stopped_, which every later step checks, and the false returned
    // here stops the scanner too.
    if (batch_.size() < kIntakeBatchLines) return true;
    stopped_ = !onBatch_(std::move(batch_), std::move(sources_));
    batch_ = TextList();
    sources_ = TextList();
    return !stopped_;
  }

  // The DOIs of one whole piece of text, found at place.
  void SearchAt(std::string_view text, Text place) {
    // This Finish searches what the scanner still holds under the previous place, so none of it is
    // credited to the new one.
    scanner_.Finish();
    place_ = std::move(place);
    scanner_.Feed(text);
    scanner_.Finish();
  }

  void Search(std::string_view text, bool last) {
    if (!judged_) {
      // The start is held until it tells what the text is.
      head_.append(text);
      // A text shorter than kTableSniffBytes is judged only when it ends.
      if (head_.size() < kTableSniffBytes && !last) return;
      judged_ = true;
      kind_ = KindOf(head_, last);
      if (kind_ == TextKind::kTable) table_.emplace(*CsvDelimiterOf(head_, last));
      // head_ is emptied before the replay, which now takes the judged branch and feeds the held
      // start as the first piece.
      const std::string head = std::move(head_);
      head_.clear();
      Search(head, last);
      return;
    }
    switch (kind_) {
      case TextKind::kTable:
        table_->Feed(text, cell_);
        break;
      case TextKind::kBibtex:
        held_.append(text);
        TakeItems(false);
        break;
      case TextKind::kLines:
      case TextKind::kRis:
        TakeLines(text);
        break;
    }
  }

  // Each line whole, with its number (and the RIS record it is in).
  void TakeLines(std::string_view text) {
    while (!text.empty() && !stopped_) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) {
        held_.append(text);
        return;
      }
      // A line cut across pieces is gathered in held_; a line whole in the piece is searched
      // without a copy.
      if (held_.empty()) {
        TakeLine(text.substr(0, end));
      } else {
        held_.append(text.substr(0, end));
        TakeLine(held_);
        held_.clear();
      }
      text.remove_prefix(end + 1);
    }
  }

  void TakeLine(std::string_view line) {
    ++line_;
    if (kind_ == TextKind::kRis) {
      // Lines before the first "TY  -" have no record and get an empty place, so their source is
      // the name alone.
      if (TrimmedStart(line).starts_with("TY  -")) ++record_;
      SearchAt(line, record_ > 0 ? "第 " + std::to_string(record_) + " 条" : Text());
    } else {
      SearchAt(line, "第 " + std::to_string(line_) + " 行");
    }
  }

  // The items of held_ that have ended (all, when last), each searched
  // with its entry's key.
  void TakeItems(bool last) {
    std::size_t at = 0;
    while (!stopped_) {
      // With last false, an item not yet closed gives nullopt and stays in held_ for the next
      // piece; only the ended prefix is erased.
      const std::optional<BibtexItem> item = NextBibtexItem(held_, at, last);
      if (!item) break;
      const std::string_view text = std::string_view(held_).substr(item->begin, item->end - item->begin);
      SearchAt(text, item->kind == BibtexItem::Kind::kEntry ? Text(item->key) : Text());
      at = item->end;
    }
    held_.erase(0, at);
  }

  std::unordered_set<Text, DoiHash, DoiEqual>& seen_;
  const DoiImport::BatchSink& onBatch_;
  const Text name_;
  TextDecoder decoder_;
  bool judged_ = false;
  TextKind kind_ = TextKind::kLines;
  std::string head_;
  std::optional<CsvReader> table_;
  DoiScanner scanner_;
  // Where the DOIs the scanner finds now stand, and what a line-wise or
  // item-wise text holds of what is not read yet.
  Text place_;
  std::string held_;
  std::uint64_t line_ = 0;
  std::uint64_t record_ = 0;
  // A table's lines: the one being read, and the one its record began on.
  std::uint64_t tableLine_ = 1;
  bool recordStarts_ = true;
  // Each cell is a text of its own.
  const CsvCellSink cell_ = [this](std::string_view piece, CsvEnd end) {
    // The place is the line the record begins on, set at its first piece, so a DOI in a later line
    // of a multi-line quoted cell still names that first line.
    if (recordStarts_) {
      place_ = "第 " + std::to_string(tableLine_) + " 行";
      recordStarts_ = false;
    }
    tableLine_ += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
    scanner_.Feed(piece);
    // Finishing at each cell's end keeps bytes of neighbouring cells from joining into one DOI.
    if (end != CsvEnd::kNone) scanner_.Finish();
    if (end == CsvEnd::kRecord) {
      ++tableLine_;
      recordStarts_ = true;
    }
  };
  TextList batch_;
  TextList sources_;
  bool stopped_ = false;
};

// The part after the last "/", or the whole path when it has none.
std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ImportSource("refs.bib", "第 3 行") == "refs.bib：第 3 行".
Text ImportSource(std::string_view name, std::string_view place) {
  Text source(name);
  if (!place.empty()) {
    source += "：";
    source += place;
  }
  return source;
}

bool DoiImport::TakeFile(const std::string& path, const BatchSink& onBatch, std::string* error) {
  Extraction extraction(seen_, onBatch, BaseName(path));
  // Reading stops when Feed returns false; the result reports the read alone.
  const bool read = ReadFileChunks(path, [&](std::string_view piece) { return extraction.Feed(piece); }, error,
                                   {.chunkBytes = kPieceBytes});
  // The DOIs before a failure midway stay taken.
  extraction.Finish();
  return read;
}

void DoiImport::TakeBytes(std::string_view bytes, const BatchSink& onBatch, std::string_view name) {
  Extraction extraction(seen_, onBatch, name);
  // Once stopped, Finish finds stopped_ set and does nothing more.
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    if (!extraction.Feed(bytes.substr(at, kPieceBytes))) break;
  }
  extraction.Finish();
}

TextList ExtractDois(std::string_view text) {
  TextList dois;
  // A new DoiImport each call, so repeats are dropped only within this text; sources are ignored
  // and every batch is accepted, keeping the order found.
  DoiImport().TakeBytes(text, [&dois](TextList&& batch, TextList&&) {
    dois.insert(dois.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    return true;
  });
  return dois;
}
