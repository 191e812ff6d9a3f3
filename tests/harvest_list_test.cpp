#include <gtest/gtest.h>

#include "harvest/harvest_list.h"

namespace {

TEST(HarvestListTest, RowsAndCells) {
  HarvestList list;
  EXPECT_EQ(GetRowCount(list), 0);
  EXPECT_EQ(InsertRow(list), 0);
  EXPECT_EQ(InsertRow(list), 1);
  EXPECT_EQ(GetRowCount(list), 2);
  EXPECT_EQ(GetCellText(list, 1, 0), "");  // never set
  EXPECT_EQ(GetCellText(list, 1, 1), "");

  EXPECT_TRUE(SetCellText(list, 1, 0, "10.1000/182"));
  EXPECT_TRUE(SetCellText(list, 1, 1, "https://host/x.pdf"));
  EXPECT_EQ(GetCellText(list, 1, 0), "10.1000/182");
  EXPECT_EQ(CellText(list, 1, 1), "https://host/x.pdf");
  EXPECT_EQ(GetCellText(list, 0, 0), "");

  EXPECT_EQ(AppendRows(list, TextList{"a", "", "c"}), 2);
  EXPECT_EQ(GetRowCount(list), 5);
  EXPECT_EQ(GetCellText(list, 4, 0), "c");
  EXPECT_EQ(AppendRows(list, TextList{}), 5);
  EXPECT_EQ(GetRowCount(list), 5);

  // Outside the list: nothing read, nothing written.
  EXPECT_FALSE(SetCellText(list, 5, 0, "x"));
  EXPECT_FALSE(SetCellText(list, 0, 2, "x"));
  EXPECT_FALSE(SetCellText(list, -1, 0, "x"));
  EXPECT_EQ(GetCellText(list, -1, 0), "");
  EXPECT_EQ(GetCellText(list, 0, 2), "");
  EXPECT_EQ(CellText(list, 5, 0), "");
  EXPECT_EQ(GetRowCount(list), 5);
}

TEST(HarvestListTest, CellsKeepTheirBytesAndTheListIsAValue) {
  HarvestList list;
  const std::string bytes("a\xff\0b", 4);
  AppendRows(list, TextList{bytes});
  EXPECT_EQ(GetCellText(list, 0, 0), bytes);
  const HarvestList copy = list;
  SetCellText(list, 0, 1, "L");
  EXPECT_EQ(GetCellText(copy, 0, 1), "");  // a copy does not follow the original
}

}  // namespace
