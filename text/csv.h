// Reading CSV and TSV text cell by cell, as RFC 4180 writes it and as
// spreadsheet programs and reference managers export it.
//
// Cells are separated by the delimiter, records by LF (a CR before the LF
// stays at the end of the record's last cell). A cell that begins with a
// double quote is quoted: it runs to the next quote that is not doubled,
// holding delimiters and line ends, and "" in it stands for one quote; what
// follows its closing quote up to the delimiter is kept as it stands. A
// quote anywhere else is a byte like any other.
//
//   CsvReader reader(',');
//   reader.Feed("a,\"b,\"\"c\"\n", onCell);  // "a" (kCell), "b,", "\"", "c", "" (kRecord)
//   reader.Finish(onCell);                   // nothing: the text ended with its record
#pragma once

#include <functional>
#include <optional>
#include <string_view>

// What a piece of a cell ends: nothing yet, its cell, or its cell and record.
enum class CsvEnd { kNone, kCell, kRecord };

// Gets a cell's bytes piece by piece (a piece may be empty only when it ends
// something); the view is valid during the call.
using CsvCellSink = std::function<void(std::string_view piece, CsvEnd end)>;

class CsvReader {
 public:
  explicit CsvReader(char delimiter) : delimiter_(delimiter) {}

  // Hands the cells of the next text, cut anywhere, to onCell in order.
  void Feed(std::string_view text, const CsvCellSink& onCell);
  // The text has ended: ends the last record when it had no line end.
  void Finish(const CsvCellSink& onCell);

 private:
  enum class State { kCellStart, kUnquoted, kQuoted, kQuoteInQuoted };

  char delimiter_;
  State state_ = State::kCellStart;
  bool atRecordStart_ = true;  // nothing of a record read yet
};

// The delimiter a table uses, judged from head, its start (the whole text
// when whole): TAB, comma or semicolon, when by it the first record has two
// cells or more and at least three in four of the first 20 complete records
// have as many, two records at least (empty lines not counted). Of those that
// do, the one that gives the first record the most cells wins; nullopt when
// none does, for a text that is no table.
// CsvDelimiterOf("a;b\n1;2\n", true) == ';'; CsvDelimiterOf("a,b\n", true) == nullopt.
std::optional<char> CsvDelimiterOf(std::string_view head, bool whole);
