#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "domain/harvest_list.h"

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

// A row keeps every field of its outcome exactly, whatever shape its texts
// take (a page URL ending with the DOI or not, a final URL that is the page
// URL, none, or another; texts longer than a length byte holds), through
// every change of the row's other parts, a copy and a new DOI.
TEST(HarvestRowTest, KeepsEveryFieldThroughEveryChange) {
  const std::string doi = "10.1000/x";
  const std::string longText(20000, 'q');
  const std::string pageOfDoi = "http://h:1/" + doi;
  const std::vector<RowOutcome> outcomes = {
      {.kind = OutcomeKind::kFound,
       .reason = "找到链接",
       .host = "h:1",
       .requestedAt = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789)),
       .pageUrl = pageOfDoi,
       .finalUrl = pageOfDoi,
       .status = 200},
      {.kind = OutcomeKind::kHttpError, .reason = longText, .host = longText.substr(0, 130), .pageUrl = pageOfDoi,
       .finalUrl = "http://h:1/moved/" + doi, .status = 404},
      {.kind = OutcomeKind::kNetworkError, .reason = "网络错误：超时", .pageUrl = pageOfDoi},
      {.kind = OutcomeKind::kNoButton, .pageUrl = "http://h:1/" + doi + "?", .finalUrl = doi, .status = -1},
      {.kind = OutcomeKind::kStopped, .pageUrl = doi, .finalUrl = doi},
      {.kind = OutcomeKind::kProxyError, .reason = std::string("a\0b", 3), .host = "", .pageUrl = longText + doi},
  };
  const auto expectSame = [](const HarvestRow& row, const RowOutcome& want, std::string_view link) {
    const RowOutcome got = row.outcome();
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(row.kind(), want.kind);
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(row.reason(), want.reason);
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(row.host(), want.host);
    EXPECT_EQ(got.requestedAt, want.requestedAt);
    EXPECT_EQ(row.requestedAt(), want.requestedAt);
    EXPECT_EQ(got.pageUrl, want.pageUrl);
    EXPECT_EQ(got.finalUrl, want.finalUrl);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(row.status(), want.status);
    EXPECT_EQ(row.link(), link);
  };
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    const RowOutcome& outcome = outcomes[i];
    HarvestRow row(doi);
    row.SetOutcome(outcome);
    expectSame(row, outcome, "");
    row.SetLink(longText);
    expectSame(row, outcome, longText);
    row.SetFile({.kind = FileKind::kSaved, .name = "x.pdf", .bytes = 7});
    expectSame(row, outcome, longText);
    EXPECT_EQ(row.file().name, "x.pdf");

    const HarvestRow copy = row;
    row.SetLink("L");
    expectSame(copy, outcome, longText);
    EXPECT_EQ(copy.file().bytes, 7u);

    // The line edited: what was asked stays what was asked.
    row.SetDoi("10.1000/y");
    expectSame(row, outcome, "L");
    row.SetDoi(doi);
    expectSame(row, outcome, "L");

    HarvestRow whole(doi);
    whole.SetRecord({.link = "W", .outcome = outcome, .file = {.kind = FileKind::kExists}});
    expectSame(whole, outcome, "W");
    EXPECT_EQ(whole.file().kind, FileKind::kExists);
  }
}

// Removing rows keeps the others, links included, in order; the repeats of
// a DOI are found by the DOI the line holds, letter case ignored, the first
// row of each staying. Lines without a DOI are never repeats.
TEST(HarvestListTest, RepeatedRowsAndRemoval) {
  const std::string nul("10.1000/a\0b", 11);
  struct Case {
    const char* name;
    TextList dois;
    std::vector<int> repeated;
    TextList kept;
  };
  const Case cases[] = {
      {"none", {"10.1000/a", "10.1000/b"}, {}, {"10.1000/a", "10.1000/b"}},
      {"letter case ignored", {"10.1000/ABC", "10.1000/b", "10.1000/abc", "10.1000/aBc"}, {2, 3}, {"10.1000/ABC", "10.1000/b"}},
      {"the DOI of the line",
       {"10.1000/a", " doi: 10.1000/a ", "https://doi.org/10.1000%2Fa", "10.1000/a.", "10.2000/a", "10.1000/a/b"},
       {1, 2, 3},
       {"10.1000/a", "10.2000/a", "10.1000/a/b"}},
      {"no DOI, no repeat", {"", "# note", "", "# note", "10.1000/x", "10.1000/x"}, {5}, {"", "# note", "", "# note", "10.1000/x"}},
      // A NUL (a row the list file kept from an earlier version) ends the DOI.
      {"bytes past a NUL", {nul, "10.1000/a", nul}, {1, 2}, {nul}},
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
