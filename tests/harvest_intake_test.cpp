#include <gtest/gtest.h>

#include <string>

#include "harvest/intake.h"
#include "temp_folder.h"

namespace {

TextList FirstCells(const HarvestList& list) {
  TextList cells;
  for (int row = 0; row < GetRowCount(list); ++row) cells.push_back(GetCellText(list, row, 0));
  return cells;
}

TEST(IntakeTest, OneRowPerCrLfPiece) {
  struct Case {
    const char* name;
    std::string bytes;
    TextList rows;
  };
  const Case cases[] = {
      {"three lines", "10.1/a\r\n10.1/b\r\n10.1/c", {"10.1/a", "10.1/b", "10.1/c"}},
      {"line end after the last", "10.1/a\r\n10.1/b\r\n", {"10.1/a", "10.1/b"}},
      {"blank middle line", "10.1/a\r\n\r\n10.1/c", {"10.1/a", "", "10.1/c"}},
      {"blanks stay", " 10.1/a \r\n\t10.1/b", {" 10.1/a ", "\t10.1/b"}},
      {"repeats stay", "10.1/a\r\n10.1/a", {"10.1/a", "10.1/a"}},
      {"LF only is one row", "10.1/a\n10.1/b\n", {"10.1/a\n10.1/b\n"}},
      {"lone CR stays", "10.1/a\r10.1/b\r\n10.1/c", {"10.1/a\r10.1/b", "10.1/c"}},
      {"BOM stays", "\xef\xbb\xbf" "10.1/a\r\n10.1/b", {"\xef\xbb\xbf" "10.1/a", "10.1/b"}},
      {"NUL cuts", std::string("10.1/a\r\n10.1/b\0\r\n10.1/c", 23), {"10.1/a", "10.1/b"}},
      {"16-bit file", std::string("\xff\xfe" "1\0" "0\0\r\0\n\0", 10), {"\xff\xfe" "1"}},
      {"non-UTF-8 bytes", "10.1/\xb2\xe2\r\n10.1/b", {"10.1/\xb2\xe2", "10.1/b"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    HarvestList list;
    OnFileDropped(list, folder.Write("dois.txt", c.bytes));
    EXPECT_EQ(FirstCells(list), c.rows) << c.name;
    EXPECT_EQ(DoiLines(c.bytes), c.rows) << c.name;
    for (int row = 0; row < GetRowCount(list); ++row) {
      EXPECT_EQ(GetCellText(list, row, 1), "") << c.name << " row " << row;
    }
  }
}

TEST(IntakeTest, UnreadablePathsAddNothing) {
  TempFolder folder;
  HarvestList list;
  AppendRows(list, TextList{"10.1/kept"});
  OnFileDropped(list, folder.Path("missing.txt"));
  OnFileDropped(list, folder.path().string());  // a folder
  OnFileDropped(list, "");
  EXPECT_EQ(FirstCells(list), TextList{"10.1/kept"});
}

TEST(IntakeTest, LaterDropsAppendAndKeepEarlierRows) {
  TempFolder folder;
  HarvestList list;
  const std::string file = folder.Write("dois.txt", "10.1/a\r\n10.1/b");
  OnFileDropped(list, file);
  SetCellText(list, 1, 1, "https://127.0.0.1/b.pdf");
  OnFileDropped(list, file);
  EXPECT_EQ(FirstCells(list), (TextList{"10.1/a", "10.1/b", "10.1/a", "10.1/b"}));
  EXPECT_EQ(GetCellText(list, 1, 1), "https://127.0.0.1/b.pdf");
  EXPECT_EQ(GetCellText(list, 3, 1), "");
}

}  // namespace
