#include "harvest/intake.h"

#include "runtime/file_chunks.h"
#include "text/lines.h"

TextList DoiLines(std::string_view bytes) { return SplitListLines(bytes); }

void AppendDoiLines(HarvestList& list, std::string_view bytes) { AppendRows(list, DoiLines(bytes)); }

namespace {

// Pieces of this size give at most 64 Ki lines at once, also for a list of
// empty lines.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Lines cut from pieces of a list and handed over in batches.
class Batcher {
 public:
  explicit Batcher(const std::function<bool(TextList&& lines)>& onBatch) : onBatch_(onBatch) {}

  // False once the list has ended or onBatch said stop: nothing more to read.
  bool Feed(std::string_view piece) {
    splitter_.Feed(piece, &lines_);
    if (lines_.size() >= kIntakeBatchLines) HandOver();
    return goOn_ && !splitter_.ended();
  }
  void Finish() {
    splitter_.Finish(&lines_);
    HandOver();
  }
  void HandOver() {
    if (lines_.empty() || !goOn_) return;
    goOn_ = onBatch_(std::move(lines_));
    lines_ = TextList();
  }

 private:
  const std::function<bool(TextList&& lines)>& onBatch_;
  ListLineSplitter splitter_;
  TextList lines_;
  bool goOn_ = true;
};

}  // namespace

bool ReadDoiFile(const std::string& path, const std::function<bool(TextList&& lines)>& onBatch,
                 std::string* error) {
  Batcher batcher(onBatch);
  const bool read = ReadFileChunks(path, [&](std::string_view piece) { return batcher.Feed(piece); }, error,
                                   {.chunkBytes = kPieceBytes});
  if (read) {
    batcher.Finish();
  } else {
    batcher.HandOver();  // the lines before a failure midway stay taken in
  }
  return read;
}

void SplitDoiBytes(std::string_view bytes, const std::function<bool(TextList&& lines)>& onBatch) {
  Batcher batcher(onBatch);
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    if (!batcher.Feed(bytes.substr(at, kPieceBytes))) break;
  }
  batcher.Finish();
}

bool OnFileDropped(HarvestList& list, const Text& path, std::string* error) {
  return ReadDoiFile(path, [&list](TextList&& lines) {
    AppendRows(list, std::move(lines));
    return true;
  }, error);
}
