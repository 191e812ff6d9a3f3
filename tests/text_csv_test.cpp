/*
 * Checks the CSV reader and the delimiter guess against tables of texts and expected results. Read
 * gathers the reader's cell pieces into records, and each text is read once for every cut point,
 * so a quote, a doubled quote or a line end split across two Feed calls must give the same records
 * as the whole text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/csv.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// The records a reader gives for text fed in two pieces cut at cut.
Records Read(std::string_view text, char delimiter, std::size_t cut) {
  // Starts with one open record, and each record end opens the next, so a finished read leaves an
  // empty last record that is dropped before returning.
  Records records(1);
  std::string cell;
  // A cell comes as pieces ended by kNone and then one closing piece ended by kCell or kRecord;
  // only the closing piece moves the gathered bytes into the record.
  const CsvCellSink sink = [&](std::string_view piece, CsvEnd end) {
    cell += piece;
    if (end == CsvEnd::kNone) return;
    records.back().push_back(std::move(cell));
    cell.clear();
    if (end == CsvEnd::kRecord) records.emplace_back();
  };
  CsvReader reader(delimiter);
  reader.Feed(text.substr(0, cut), sink);
  reader.Feed(text.substr(cut), sink);
  reader.Finish(sink);
  // Finish must have closed the last record: for "a,b" with no line end it sends an empty piece
  // with kRecord, so the "b" still held in cell gets stored.
  EXPECT_TRUE(records.back().empty() && cell.empty());
  records.pop_back();
  return records;
}

// RFC 4180's rules, and what exports do beside them (semicolons, TABs,
// text after a closing quote, a lone quote inside a cell), read whole and
// cut anywhere.
TEST(CsvReader, ReadsCellsAsTheRfcWritesThem) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    Records records;
  };
  const Case cases[] = {
      {"plain", "a,b,c\n1,2,3", ',', {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"line end after the last record", "a,b\n", ',', {{"a", "b"}}},
      {"CR LF: the CR stays with the last cell", "a,b\r\n1,2\r\n", ',', {{"a", "b\r"}, {"1", "2\r"}}},
      {"empty cells", ",a,,\n", ',', {{"", "a", "", ""}}},
      {"quoted cell holds delimiter, line end and quotes", "\"x,y\",\"l1\nl2\",\"say \"\"hi\"\"\"\n", ',',
       {{"x,y", "l1\nl2", "say \"hi\""}}},
      {"empty quoted cell", "\"\",a", ',', {{"", "a"}}},
      {"a quote inside an unquoted cell is a byte", "a\"b,c", ',', {{"a\"b", "c"}}},
      {"text after the closing quote stays", "\"a\"b,c", ',', {{"ab", "c"}}},
      {"unclosed quote runs to the end", "\"a,b\nc", ',', {{"a,b\nc"}}},
      {"semicolon", "a;\"b;c\";d", ';', {{"a", "b;c", "d"}}},
      {"TAB, commas are bytes", "T1\tA, B\t10.1000/x\n", '\t', {{"T1", "A, B", "10.1000/x"}}},
      {"empty text", "", ',', {}},
  };
  for (const Case& c : cases) {
    // cut runs from 0 up to the size itself, so at both ends one of the two Feed calls gets empty
    // text.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      EXPECT_EQ(Read(c.text, c.delimiter, cut), c.records) << c.name << ", cut at " << cut;
    }
  }
}

TEST(CsvDelimiterOf, TellsTablesFromOtherText) {
  struct Case {
    const char* name;
    std::string text;
    bool whole;
    std::optional<char> delimiter;
  };
  // In the head case the comma gives records of 2 and 2 cells and wins; read whole, the trailing
  // "3" adds a record of 1 cell, and 2 matching records out of 3 fall below the three quarters
  // that CsvDelimiterOf asks for.
  const Case cases[] = {
      {"comma table", "Title,DOI\n\"A, B\",10.1000/x\nC,10.1000/y\n", true, ','},
      {"TAB table with commas in cells", "PT\tAU\tDI\nJ\tLi, X; Wu, Y\t10.1000/x\nJ\tMa, Z\t10.1000/y\n", true, '\t'},
      {"semicolon table", "a;b;c\n1;2,5;3\n4;5;6\n", true, ';'},
      {"empty lines not counted", "a,b\r\n\r\n1,2\r\n\r\n", true, ','},
      {"one record is no table", "10.1000/a,b", true, std::nullopt},
      {"one cell a record is no table", "10.1000/a\n10.1000/b\n", true, std::nullopt},
      {"records that disagree", "a,b\nc\nd,e,f\ng\n", true, std::nullopt},
      {"a reference list", "1. Li X, Wu Y. Title. J. 2020;1:2. doi:10.1000/x\n2. Ma Z. T. 2019. 10.1000/y\n", true,
       std::nullopt},
      {"BibTeX", "@article{k,\n  title = {A, B},\n  doi = {10.1000/x},\n}\n", true, std::nullopt},
      // A head cut off mid-record is judged by its complete records only.
      {"the last record of a head is not judged", "a,b\n1,2\n3", false, ','},
      {"unless the head is the whole text", "a,b\n1,2\n3", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvDelimiterOf(c.text, c.whole), c.delimiter) << c.name;
}

}  // namespace
