// The report 采集结果.csv read back as a spreadsheet reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collect.h"
#include "engine/download.h"
#include "engine/export.h"
#include "domain/report.h"
#include "domain/row_urls.h"
#include "runtime/files.h"
#include "temp_folder.h"

namespace {

using Record = std::vector<std::string>;

// RFC 4180 records after the byte-order mark: fields split at commas, a
// quoted field taken whole with its doubled quotes made single, records
// ended by CR LF.
std::vector<Record> ParseCsv(std::string_view csv) {
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF"));
  csv.remove_prefix(3);
  std::vector<Record> records;
  Record record;
  std::string field;
  std::size_t i = 0;
  while (i < csv.size()) {
    if (csv[i] == '"') {
      for (++i; i < csv.size(); ++i) {
        if (csv[i] != '"') {
          field += csv[i];
        } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else if (csv[i] == ',') {
      record.push_back(std::exchange(field, {}));
      ++i;
    } else if (csv.substr(i, 2) == "\r\n") {
      record.push_back(std::exchange(field, {}));
      records.push_back(std::exchange(record, {}));
      i += 2;
    } else {
      field += csv[i++];
    }
  }
  EXPECT_TRUE(record.empty() && field.empty()) << "the report does not end with CR LF";
  return records;
}

bool StartsFormula(const std::string& field) {
  return !field.empty() && std::string("=+-@\t\r").find(field.front()) != std::string::npos;
}

// A link is whatever a page says and a DOI whatever a list says: nothing a
// spreadsheet would run comes out as a formula, and everything else comes
// back exactly. The two .txt files keep the bytes as they are.
TEST(ReportTest, NoFieldRunsAsAFormulaAndEveryOtherComesBackExactly) {
  const std::vector<std::string> starts = {"=HYPERLINK(\"http://x/\",\"open\")", "+cmd|' /C calc'!A0", "-2+3",
                                           "@SUM(A1:A2)", "\t=1+1", "\r\n=1", "'=quoted", "plain,with \"quote\"",
                                           "", "10.1000/a"};
  HarvestList list;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    HarvestRow row(starts[i]);
    row.SetLink(starts[(i + 3) % starts.size()]);
    row.SetOutcome({.kind = OutcomeKind::kHttpError, .reason = starts[(i + 5) % starts.size()],
                    .host = starts[(i + 7) % starts.size()],
                    .requestedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + i)),
                    .pageUrl = "http://m.example/p"});
    row.SetFile({.kind = FileKind::kNotPdf, .reason = starts[(i + 1) % starts.size()]});
    row.SetAttempts(static_cast<std::uint32_t>(i));
    row.SetLastAttempt(starts[(i + 2) % starts.size()],
                       std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'100 + i)));
    // A file's name is whatever the user's is.
    row.SetSource(starts[(i + 4) % starts.size()]);
    list.rows.push_back(std::move(row));
  }
  const std::vector<Record> records = ParseCsv(ReportCsv(list));
  ASSERT_EQ(records.size(), list.rows.size() + 1);
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const HarvestRow& row = list.rows[i];
    const Record written = {row.doi(),
                            Text(row.link()),
                            std::string(OutcomeLabel(row.kind())),
                            row.outcome().reason,
                            row.outcome().host,
                            LocalIsoTime(row.outcome().requestedAt),
                            FileUrlOf(row),
                            "",
                            row.file().reason,
                            std::to_string(i),
                            row.lastReason().empty()
                                ? std::string()
                                : ConcatTexts(row.lastReason(), "（", LocalIsoTime(row.lastAt()), "）"),
                            Text(row.source())};
    const Record& read = records[i + 1];
    ASSERT_EQ(read.size(), written.size()) << "row " << i;
    for (std::size_t f = 0; f < read.size(); ++f) {
      SCOPED_TRACE("row " + std::to_string(i) + ", field " + std::to_string(f) + ": " + written[f]);
      EXPECT_FALSE(StartsFormula(read[f]));
      EXPECT_EQ(read[f], StartsFormula(written[f]) ? "'" + written[f] : written[f]);
    }
  }

  TempFolder folder;
  ASSERT_TRUE(ExportLinks(list, folder.path().string()).empty());
  std::string collected, uncollected;
  for (const HarvestRow& row : list.rows) {
    (row.link().empty() ? uncollected : collected) += "\r\n" + Text(row.link().empty() ? row.doi() : row.link());
  }
  EXPECT_EQ(ReadFileBytes(folder.Path("采集到的.txt")), collected);
  EXPECT_EQ(ReadFileBytes(folder.Path("没采集到的.txt")), uncollected);
}

// A row not visited shows its DOI, its link and the file address alone,
// whatever else it holds (a kind read back that no version wrote keeps its
// reason and mirror); a row not downloaded has no file fields; a row never
// requested has no time.
TEST(ReportTest, ARowNotVisitedHasOnlyItsDoiLinkAndFileAddress) {
  HarvestList list;
  list.rows.emplace_back("10.1000/a");
  list.rows.back().SetRecord({.link = "https://f.example/a.pdf",
                              .outcome = {.kind = OutcomeKind::kNotVisited, .reason = "找到链接", .host = "m1",
                                          .requestedAt = std::chrono::system_clock::now()},
                              .file = {.kind = FileKind::kNone, .reason = "已保存", .name = "10.1000_a.pdf"}});
  list.rows.emplace_back("# a comment");
  list.rows.back().SetOutcome(NotDoiOutcome());
  const std::vector<Record> records = ParseCsv(ReportCsv(list));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1],
            (Record{"10.1000/a", "https://f.example/a.pdf", "", "", "", "", "https://f.example/a.pdf", "", "", "0", "", ""}));
  // A line without a DOI was never requested: no time of a request.
  EXPECT_EQ(records[2], (Record{"# a comment", "", "不是 DOI", "不是 DOI", "", "", "", "", "", "0", "", ""}));
}

// A visited row whose line holds more DOIs says so in its 说明; one not
// visited still shows nothing there.
TEST(ReportTest, ALineWithMoreDoisSaysSo) {
  HarvestList list;
  list.rows.emplace_back("10.1021/ja01577a030 10.1021/ci025584y");
  list.rows.back().SetOutcome({.kind = OutcomeKind::kNoButton, .reason = "页面无下载按钮", .host = "m"});
  list.rows.emplace_back("10.1021/ja01577a030 10.1021/ci025584y");
  const std::vector<Record> records = ParseCsv(ReportCsv(list));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1][3], "页面无下载按钮；本行另有 1 个 DOI，可用 导入参考文献 取全部");
  EXPECT_EQ(records[2][3], "");
}

}  // namespace
