#include "domain/doi_import.h"

#include <optional>
#include <utility>

#include "domain/doi_finder.h"
#include "domain/intake.h"
#include "runtime/file_chunks.h"
#include "text/csv.h"
#include "text/text_decoder.h"

namespace {

// Pieces a file is read in.
constexpr std::size_t kPieceBytes = 256 * 1024;

// One source of an import: its bytes, fed in pieces, become batches of DOIs.
class Extraction {
 public:
  Extraction(std::unordered_set<Text, DoiHash, DoiEqual>& seen, const DoiImport::BatchSink& onBatch)
      : seen_(seen), onBatch_(onBatch), scanner_([this](std::string_view doi) { return Take(doi); }) {}

  // False once onBatch has said stop.
  bool Feed(std::string_view bytes) {
    if (!stopped_) Search(decoder_.Feed(bytes), false);
    return !stopped_;
  }
  void Finish() {
    if (!stopped_) Search(decoder_.Finish(), true);
    if (!stopped_ && table_) table_->Finish(cell_);
    if (!stopped_) scanner_.Finish();
    if (!stopped_ && !batch_.empty()) onBatch_(std::move(batch_));
  }

 private:
  bool Take(std::string_view doi) {
    auto [kept, fresh] = seen_.emplace(doi);
    if (!fresh) return true;
    batch_.push_back(*kept);
    if (batch_.size() < kIntakeBatchLines) return true;
    stopped_ = !onBatch_(std::move(batch_));
    batch_ = TextList();
    return !stopped_;
  }

  void Search(std::string_view text, bool last) {
    if (!judged_) {
      // The start is held until it tells whether the text is a table.
      head_.append(text);
      if (head_.size() < kTableSniffBytes && !last) return;
      judged_ = true;
      if (const std::optional<char> delimiter = CsvDelimiterOf(head_, last)) table_.emplace(*delimiter);
      const std::string head = std::move(head_);
      head_.clear();
      Search(head, last);
      return;
    }
    if (table_) {
      table_->Feed(text, cell_);
    } else {
      scanner_.Feed(text);
    }
  }

  std::unordered_set<Text, DoiHash, DoiEqual>& seen_;
  const DoiImport::BatchSink& onBatch_;
  TextDecoder decoder_;
  bool judged_ = false;
  std::string head_;
  std::optional<CsvReader> table_;
  DoiScanner scanner_;
  // Each cell is a text of its own.
  const CsvCellSink cell_ = [this](std::string_view piece, CsvEnd end) {
    scanner_.Feed(piece);
    if (end != CsvEnd::kNone) scanner_.Finish();
  };
  TextList batch_;
  bool stopped_ = false;
};

}  // namespace

bool DoiImport::TakeFile(const std::string& path, const BatchSink& onBatch, std::string* error) {
  Extraction extraction(seen_, onBatch);
  const bool read = ReadFileChunks(path, [&](std::string_view piece) { return extraction.Feed(piece); }, error,
                                   {.chunkBytes = kPieceBytes});
  // The DOIs before a failure midway stay taken.
  extraction.Finish();
  return read;
}

void DoiImport::TakeBytes(std::string_view bytes, const BatchSink& onBatch) {
  Extraction extraction(seen_, onBatch);
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    if (!extraction.Feed(bytes.substr(at, kPieceBytes))) break;
  }
  extraction.Finish();
}

TextList ExtractDois(std::string_view text) {
  TextList dois;
  DoiImport().TakeBytes(text, [&dois](TextList&& batch) {
    dois.insert(dois.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    return true;
  });
  return dois;
}
