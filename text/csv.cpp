/*
 * Reads CSV cells from text that arrives in pieces, and guesses a table's delimiter from its head.
 * CsvReader keeps its state between Feed calls, so a cell, a quote pair or a line end may be split
 * anywhere; each cell reaches the sink as pieces ending in kNone and is closed with kCell or
 * kRecord. Finish ends any open record and resets the reader. CsvDelimiterOf reads the head once
 * for each candidate delimiter and compares the cells per record.
 */
#include "text/csv.h"

#include <cstddef>
#include <vector>

void CsvReader::Feed(std::string_view text, const CsvCellSink& onCell) {
  const char stops[] = {delimiter_, '\n', '\0'};
  std::size_t at = 0;
  while (at < text.size()) {
    // Any byte that is consumed starts a record; only a line end just read in kUnquoted sets this
    // back, so it stays true only when the text ends right after a line end.
    atRecordStart_ = false;
    switch (state_) {
      case State::kCellStart:
        if (text[at] == '"') {
          state_ = State::kQuoted;
          ++at;
        } else {
          state_ = State::kUnquoted;
        }
        break;
      case State::kUnquoted: {
        // Only the delimiter and LF stop a cell, so the CR of a CR LF stays in the cell.
        const std::size_t stop = text.find_first_of(std::string_view(stops, 2), at);
        if (stop == std::string_view::npos) {
          onCell(text.substr(at), CsvEnd::kNone);
          return;
        }
        const bool record = text[stop] == '\n';
        onCell(text.substr(at, stop - at), record ? CsvEnd::kRecord : CsvEnd::kCell);
        state_ = State::kCellStart;
        atRecordStart_ = record;
        at = stop + 1;
        break;
      }
      case State::kQuoted: {
        const std::size_t quote = text.find('"', at);
        const std::size_t end = quote == std::string_view::npos ? text.size() : quote;
        if (end > at) onCell(text.substr(at, end - at), CsvEnd::kNone);
        if (quote == std::string_view::npos) return;
        // A quote that is the last byte of this text waits in this state for the next Feed, which
        // tells a doubled quote from a closing one.
        state_ = State::kQuoteInQuoted;
        at = quote + 1;
        break;
      }
      case State::kQuoteInQuoted:
        if (text[at] == '"') {
          onCell(text.substr(at, 1), CsvEnd::kNone);  // "" stands for one quote
          state_ = State::kQuoted;
          ++at;
        } else {
          state_ = State::kUnquoted;  // the closing quote; the rest up to the delimiter stays
        }
        break;
    }
  }
}

void CsvReader::Finish(const CsvCellSink& onCell) {
  // Any unfinished cell, even an unclosed quoted one, is closed here with an empty piece.
  if (!atRecordStart_) onCell({}, CsvEnd::kRecord);
  state_ = State::kCellStart;
  atRecordStart_ = true;
}

namespace {

constexpr std::size_t kSniffRecords = 20;

// The cells of each complete record of head by delimiter, empty lines left
// out, at most kSniffRecords.
std::vector<std::size_t> CellsPerRecord(std::string_view head, bool whole, char delimiter) {
  std::vector<std::size_t> records;
  std::size_t cells = 0;
  std::size_t bytes = 0;
  const CsvCellSink count = [&](std::string_view piece, CsvEnd end) {
    bytes += piece.size();
    if (end == CsvEnd::kNone) return;
    ++cells;
    if (end == CsvEnd::kCell) return;
    // A line with one empty cell, or with only the lone CR left by CR LF, is an empty line and is
    // not counted.
    const bool emptyLine = cells == 1 && (bytes == 0 || (bytes == 1 && piece == "\r"));
    if (!emptyLine && records.size() < kSniffRecords) records.push_back(cells);
    cells = 0;
    bytes = 0;
  };
  CsvReader reader(delimiter);
  reader.Feed(head, count);
  if (whole) reader.Finish(count);
  return records;
}

}  // namespace

std::optional<char> CsvDelimiterOf(std::string_view head, bool whole) {
  std::optional<char> best;
  std::size_t bestCells = 0;
  for (const char delimiter : {'\t', ',', ';'}) {
    const std::vector<std::size_t> records = CellsPerRecord(head, whole, delimiter);
    // A delimiter must give strictly more cells than the best one so far, so on a tie the earlier
    // of TAB, comma and semicolon wins.
    if (records.size() < 2 || records.front() < 2 || records.front() <= bestCells) continue;
    std::size_t alike = 0;
    for (const std::size_t cells : records) alike += cells == records.front() ? 1 : 0;
    // At least three quarters of the records must match the first one: counts 3,3,3,2 give 12
    // against 12 and pass, while 2,2,1 give 8 against 9 and fail.
    if (alike * 4 < records.size() * 3) continue;
    best = delimiter;
    bestCells = records.front();
  }
  return best;
}
