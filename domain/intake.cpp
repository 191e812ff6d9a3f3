#include "domain/intake.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <string>

#include "runtime/file_chunks.h"
#include "text/lines.h"

TextList DoiLines(std::string_view bytes) { return SplitListLines(bytes); }

void AppendDoiLines(HarvestList& list, std::string_view bytes) { AppendRows(list, DoiLines(bytes)); }

Text ListNotesText(const ListNotes& notes) {
  Text text;
  if (notes.nulBytes > 0) text = ConcatTexts("遇到 ", std::to_string(notes.nulBytes), " 个 NUL 字节，已当作行尾");
  if (notes.longLines > 0) {
    if (!text.empty()) text += "；";
    text += ConcatTexts(std::to_string(notes.longLines), " 行超过 ", std::to_string(kMaxListLineBytes / 1024),
                      " KiB，只留开头，不是 DOI");
  }
  return text;
}

namespace {

// Pieces of this size give at most 64 Ki lines at once (a list of empty
// lines): more than a batch, which is cut from them.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Lines cut from pieces of a list and handed over in batches.
class Batcher {
 public:
  Batcher(const std::function<bool(TextList&& lines)>& onBatch,
          const std::function<void(std::size_t lines)>& onExpect)
      : onBatch_(onBatch), onExpect_(onExpect) {}

  // The list's whole size in bytes, once known.
  std::int64_t totalBytes = 0;

  // False once the list has ended or onBatch said stop: nothing more to read.
  bool Feed(std::string_view piece) {
    bytesFed_ += piece.size();
    splitter_.Feed(piece, &lines_);
    HandOverFullBatches();
    return goOn_ && !splitter_.ended();
  }
  void Finish() {
    splitter_.Finish(&lines_);
    HandOverFullBatches();
    HandOver();
  }
  void Tell(ListNotes* notes) const {
    if (notes) *notes = {.nulBytes = splitter_.nulBytes(), .longLines = splitter_.longLines()};
  }
  // Every whole batch of the lines cut so far; the rest wait for more.
  void HandOverFullBatches() {
    // Judged from every line cut so far, before the first batch is cut off.
    if (lines_.size() >= kIntakeBatchLines) TellExpected();
    while (goOn_ && lines_.size() >= kIntakeBatchLines) {
      if (lines_.size() == kIntakeBatchLines) {
        HandOver();
        return;
      }
      const auto cut = lines_.begin() + static_cast<std::ptrdiff_t>(kIntakeBatchLines);
      TextList rest(std::make_move_iterator(cut), std::make_move_iterator(lines_.end()));
      lines_.erase(cut, lines_.end());
      HandOver();
      lines_ = std::move(rest);
    }
  }
  void HandOver() {
    if (lines_.empty() || !goOn_) return;
    TellExpected();
    goOn_ = onBatch_(std::move(lines_));
    lines_ = TextList();
  }

 private:
  void TellExpected() {
    if (expectTold_) return;
    expectTold_ = true;
    if (onExpect_) onExpect_(ExpectedLines());
  }

  // The lines so far scaled to the whole list, with a sixteenth more: the
  // room it makes costs nothing until rows fill it, and a list whose later
  // lines are a little shorter still fits. The bytes fed may hold a line
  // not yet ended, so the judgment errs high.
  std::size_t ExpectedLines() const {
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(totalBytes, 0));
    if (bytesFed_ == 0 || total <= bytesFed_) return lines_.size();
    const std::uint64_t lines = lines_.size() * total / bytesFed_;
    return static_cast<std::size_t>(lines + lines / 16);
  }

  const std::function<bool(TextList&& lines)>& onBatch_;
  const std::function<void(std::size_t lines)>& onExpect_;
  ListLineSplitter splitter_;
  TextList lines_;
  std::uint64_t bytesFed_ = 0;
  bool expectTold_ = false;
  bool goOn_ = true;
};

}  // namespace

bool ReadDoiFile(const std::string& path, const std::function<bool(TextList&& lines)>& onBatch,
                 std::string* error, const std::function<void(std::size_t lines)>& onExpect, ListNotes* notes) {
  Batcher batcher(onBatch, onExpect);
  const bool read = ReadFileChunks(path, [&](std::string_view piece) { return batcher.Feed(piece); }, error,
                                   {.chunkBytes = kPieceBytes, .fileBytes = &batcher.totalBytes});
  if (read) {
    batcher.Finish();
  } else {
    batcher.HandOver();  // the lines before a failure midway stay taken in
  }
  batcher.Tell(notes);
  return read;
}

void SplitDoiBytes(std::string_view bytes, const std::function<bool(TextList&& lines)>& onBatch,
                   const std::function<void(std::size_t lines)>& onExpect, ListNotes* notes) {
  Batcher batcher(onBatch, onExpect);
  batcher.totalBytes = static_cast<std::int64_t>(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    if (!batcher.Feed(bytes.substr(at, kPieceBytes))) break;
  }
  batcher.Finish();
  batcher.Tell(notes);
}

bool OnFileDropped(HarvestList& list, const Text& path, std::string* error) {
  return ReadDoiFile(path, [&list](TextList&& lines) {
    AppendRows(list, std::move(lines));
    return true;
  }, error);
}
