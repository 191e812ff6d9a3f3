#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Removing rows keeps the others, links included, in order; the repeats of
// a DOI are found by the DOI the line holds, letter case ignored, the first
// row of each staying. Lines without a DOI are never repeats.
TEST(HarvestListTest, RepeatedRowsAndRemoval) {
  const std::string nul("10.1/a\0", 7);
  struct Case {
    const char* name;
    TextList dois;
    std::vector<int> repeated;
    TextList kept;
  };
  const Case cases[] = {
      {"none", {"10.1/a", "10.1/b"}, {}, {"10.1/a", "10.1/b"}},
      {"letter case ignored", {"10.1/ABC", "10.1/b", "10.1/abc", "10.1/aBc"}, {2, 3}, {"10.1/ABC", "10.1/b"}},
      {"the DOI of the line",
       {"10.1/a", " doi: 10.1/a ", "https://doi.org/10.1%2Fa", "10.1/a.", "10.2/a"},
       {1, 2},
       {"10.1/a", "10.1/a.", "10.2/a"}},
      {"no DOI, no repeat", {"", "# note", "", "# note", "10.1/x", "10.1/x"}, {5}, {"", "# note", "", "# note", "10.1/x"}},
      {"bytes past a NUL", {nul, "10.1/a", nul}, {2}, {nul, "10.1/a"}},
      {"empty list", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarvestList list;
    AppendRows(list, TextList(c.dois));
    for (int row = 0; row < GetRowCount(list); ++row) SetCellText(list, row, 1, "link" + std::to_string(row));
    const std::vector<int> repeated = RepeatedRows(list);
    EXPECT_EQ(repeated, c.repeated);
    RemoveRows(list, repeated);
    TextList kept;
    int previous = -1;
    for (int row = 0; row < GetRowCount(list); ++row) {
      kept.push_back(GetCellText(list, row, 0));
      // Each link stays with its row: the kept rows' old indexes ascend.
      const int was = std::stoi(GetCellText(list, row, 1).substr(4));
      EXPECT_GT(was, previous);
      EXPECT_EQ(GetCellText(list, row, 0), c.dois[static_cast<std::size_t>(was)]);
      previous = was;
    }
    EXPECT_EQ(kept, c.kept);
  }

  HarvestList list;
  AppendRows(list, TextList{"a", "b", "c", "d", "e"});
  RemoveRows(list, {0, 2, 4});
  EXPECT_EQ(GetRowCount(list), 2);
  EXPECT_EQ(GetCellText(list, 0, 0), "b");
  EXPECT_EQ(GetCellText(list, 1, 0), "d");
  RemoveRows(list, {0, 1});
  EXPECT_EQ(GetRowCount(list), 0);
}

}  // namespace
