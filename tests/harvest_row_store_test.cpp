// A row and its stored form: every column, through every path that writes
// rows into the list's file and reads them back, on real SQLite files.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listfile/list_store.h"
#include "listfile/row_store.h"
#include "stored_rows.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

// A row with every column set, none to its default.
HarvestRow FullRow(const std::string& doi) {
  HarvestRow row(doi);
  row.SetLink("/f/" + doi + ".pdf");
  row.SetOutcome({.kind = OutcomeKind::kFound,
                  .reason = "找到链接",
                  .host = "127.0.0.1:8080",
                  .requestedAt = std::chrono::system_clock::time_point(1700000000123ms),
                  .pageUrl = "http://127.0.0.1:8080/" + doi,
                  .finalUrl = "http://127.0.0.1:8080/moved/" + doi,
                  .status = 203});
  row.SetFile({.kind = FileKind::kNotPdf,
               .reason = "不是 PDF（HTML 页面）",
               .name = doi + ".pdf",
               .url = "http://127.0.0.1:8080/f/" + doi + ".pdf"});
  row.SetAttempts(3);
  row.SetLastAttempt("代理错误：无法连接代理服务器", std::chrono::system_clock::time_point(1700000100456ms));
  row.SetSource("refs.bib：" + doi);
  return row;
}

void ExpectSameRow(const HarvestRow& got, const HarvestRow& want) {
  EXPECT_EQ(got.doi(), want.doi());
  EXPECT_EQ(got.link(), want.link());
  EXPECT_EQ(got.kind(), want.kind());
  EXPECT_EQ(got.outcome().reason, want.outcome().reason);
  EXPECT_EQ(got.outcome().host, want.outcome().host);
  EXPECT_EQ(RequestedAtMs(got.outcome()), RequestedAtMs(want.outcome()));
  EXPECT_EQ(got.outcome().pageUrl, want.outcome().pageUrl);
  EXPECT_EQ(got.outcome().finalUrl, want.outcome().finalUrl);
  EXPECT_EQ(got.outcome().status, want.outcome().status);
  EXPECT_EQ(got.file().kind, want.file().kind);
  EXPECT_EQ(got.file().reason, want.file().reason);
  EXPECT_EQ(got.file().name, want.file().name);
  EXPECT_EQ(got.file().url, want.file().url);
  EXPECT_EQ(got.attempts(), want.attempts());
  EXPECT_EQ(got.lastReason(), want.lastReason());
  EXPECT_EQ(got.lastAt(), want.lastAt());
  EXPECT_EQ(got.source(), want.source());
}

// The list as the next start finds it: the store closed (every write asked
// for is done first), the file read back through the one mapping, then the
// store opened again for what follows.
HarvestList Reopened(std::unique_ptr<ListStore>& store) {
  const std::string path = store->Path();
  store.reset();
  HarvestList list;
  std::string error;
  const std::optional<std::vector<StoreRow>> rows = StoredRows(path, &error);
  EXPECT_TRUE(rows) << error;
  for (const StoreRow& row : rows.value_or(std::vector<StoreRow>{})) list.rows.push_back(RowFromStored(ViewOf(row)));
  ListStoreOpening opening = OpenListStore(path);
  EXPECT_TRUE(opening.store) << opening.error;
  store = std::move(opening.store);
  return list;
}

TEST(RowStoreTest, TheStoredFormHoldsEveryColumn) {
  const HarvestRow row = FullRow("10.1000/a");
  const StoreRow stored = StoredFormOf(row);
  const StoreRowView view = ViewOf(stored);
  // Every field of the stored form is set: no column is left behind.
  for (const std::string_view field : {view.doi, view.link, view.reason, view.host, view.pageUrl, view.finalUrl,
                                       view.fileUrl, view.fileName, view.fileReason, view.lastReason, view.source}) {
    EXPECT_FALSE(field.empty());
  }
  EXPECT_NE(view.outcome, 0);
  EXPECT_NE(view.timeMs, 0);
  EXPECT_NE(view.httpStatus, 0);
  EXPECT_NE(view.fileOutcome, 0);
  EXPECT_NE(view.attempts, 0);
  EXPECT_NE(view.lastTimeMs, 0);
  ExpectSameRow(RowFromStored(view), row);
  EXPECT_FALSE(RowFromStored(ViewOf(StoredFormOf(HarvestRow("10.1000/c")))).HasRecord());
  // A result set whole is no new source: the row keeps where it came from.
  HarvestRow asked = row;
  asked.SetRecord(RowRecord{.link = "/other.pdf"});
  EXPECT_EQ(asked.source(), row.source());
  HarvestRow onlySource("10.1000/d");
  onlySource.SetSource("export.ris：第 3 条");
  EXPECT_EQ(RowFromStored(ViewOf(StoredFormOf(onlySource))).source(), "export.ris：第 3 条");
}

TEST(RowStoreTest, EveryColumnComesBackThroughEveryPathThatRewritesRows) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  const HarvestRow full = FullRow("10.1000/full");
  {
    ListStoreOpening opening = OpenListStore(path);
    ASSERT_TRUE(opening.store) << opening.error;
    std::unique_ptr<ListStore> store = std::move(opening.store);
    store->Take({"10.1000/first", "10.1000/full", "10.1000/first"});
    store->Flush();
    std::string error;

    // A result, as a job writes it.
    ASSERT_TRUE(store->PutRows({{.pos = 1, .row = StoredFormOf(full)}}, &error)) << error;
    HarvestList list = Reopened(store);
    ASSERT_EQ(list.rows.size(), 3u);
    ExpectSameRow(list.rows[1], full);

    // The whole list written again, as after failed writes.
    list.rows[0] = FullRow("10.1000/first");
    std::vector<StoreRow> whole;
    for (const HarvestRow& row : list.rows) whole.push_back(StoredFormOf(row));
    store->Replace(std::move(whole));
    list = Reopened(store);
    ASSERT_EQ(list.rows.size(), 3u);
    ExpectSameRow(list.rows[0], FullRow("10.1000/first"));
    ExpectSameRow(list.rows[1], full);

    // Repeated rows removed (the rows after them move up), then a row deleted.
    const std::vector<int> repeated = RepeatedRows(list);
    ASSERT_EQ(repeated, std::vector<int>{2});
    store->Delete(repeated);
    store->Delete({0});
    list = Reopened(store);
    ASSERT_EQ(list.rows.size(), 1u);
    ExpectSameRow(list.rows[0], full);

    // Cleared, and the DOI taken in again: its link comes back found, from
    // where and when it was found.
    store->Clear();
    EXPECT_TRUE(Reopened(store).rows.empty());
    std::vector<HarvestRow> merged;
    ASSERT_TRUE(store->Merge(0, {"10.1000/full"}, {}, &merged, &error)) << error;
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].link(), full.link());
    EXPECT_EQ(merged[0].kind(), OutcomeKind::kFound);
    EXPECT_EQ(merged[0].outcome().reason, "找到链接");
    EXPECT_EQ(merged[0].outcome().host, full.outcome().host);
    EXPECT_EQ(RequestedAtMs(merged[0].outcome()), RequestedAtMs(full.outcome()));
    EXPECT_EQ(merged[0].outcome().pageUrl, full.outcome().pageUrl);
    EXPECT_EQ(merged[0].outcome().finalUrl, full.outcome().finalUrl);
    ExpectSameRow(Reopened(store).rows.at(0), merged[0]);
  }
  // The next start restores what the last write left.
  ListStoreOpening again = OpenListStore(path);
  ASSERT_TRUE(again.store) << again.error;
  ASSERT_EQ(Reopened(again.store).rows.size(), 1u);
}

// Files of the earlier schemas, as those versions wrote them: every column
// they had comes back, the page URL they kept (the one that answered) as the
// final URL too.
TEST(RowStoreTest, FilesOfEarlierSchemasKeepEveryColumnTheyHad) {
  const char* kFirst =
      "CREATE TABLE rows (pos INTEGER PRIMARY KEY, doi BLOB NOT NULL, link BLOB NOT NULL,"
      " outcome INTEGER NOT NULL, reason BLOB NOT NULL, host BLOB NOT NULL, time_ms INTEGER NOT NULL);"
      "CREATE TABLE last_results (doi BLOB PRIMARY KEY, link BLOB NOT NULL, time_ms INTEGER NOT NULL,"
      " mirror BLOB NOT NULL) WITHOUT ROWID;"
      "INSERT INTO rows VALUES (0, CAST('10.1000/a' AS BLOB), CAST('/a.pdf' AS BLOB), 1, CAST('找到链接' AS BLOB),"
      " CAST('m:80' AS BLOB), 1700000000123);";
  const char* kSecond =
      "ALTER TABLE rows ADD COLUMN page_url BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE rows ADD COLUMN file_outcome INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE rows ADD COLUMN file_reason BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE rows ADD COLUMN file_name BLOB NOT NULL DEFAULT x'';"
      "ALTER TABLE last_results ADD COLUMN page_url BLOB NOT NULL DEFAULT x'';"
      "UPDATE rows SET page_url = CAST('http://m:80/moved/10.1000/a' AS BLOB), file_outcome = 2,"
      " file_reason = CAST('已保存' AS BLOB), file_name = CAST('10.1000_a.pdf' AS BLOB);";
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    TempFolder folder;
    const std::string path = folder.Path("list.sqlite3");
    {
      SQLite::Database old(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      old.exec(kFirst);
      if (version == 2) old.exec(kSecond);
      old.exec("PRAGMA user_version = " + std::to_string(version));
    }
    ListStoreOpening opening = OpenListStore(path);
    ASSERT_TRUE(opening.store) << opening.error;
    EXPECT_EQ(opening.movedAsideTo, "");
    const HarvestList list = Reopened(opening.store);
    ASSERT_EQ(list.rows.size(), 1u);
    const HarvestRow& row = list.rows[0];
    EXPECT_EQ(row.doi(), "10.1000/a");
    EXPECT_EQ(row.link(), "/a.pdf");
    EXPECT_EQ(row.kind(), OutcomeKind::kFound);
    EXPECT_EQ(row.outcome().reason, "找到链接");
    EXPECT_EQ(row.outcome().host, "m:80");
    EXPECT_EQ(RequestedAtMs(row.outcome()), 1700000000123);
    EXPECT_EQ(row.outcome().pageUrl, version == 2 ? "http://m:80/moved/10.1000/a" : "");
    EXPECT_EQ(row.outcome().finalUrl, version == 2 ? "http://m:80/moved/10.1000/a" : "");
    EXPECT_EQ(row.file().kind, version == 2 ? FileKind::kSaved : FileKind::kNone);
    EXPECT_EQ(row.file().name, version == 2 ? "10.1000_a.pdf" : "");
    // Migrated, the file takes every column from now on.
    std::string error;
    const HarvestRow full = FullRow("10.1000/a");
    ASSERT_TRUE(opening.store->PutRows({{.pos = 0, .row = StoredFormOf(full)}}, &error)) << error;
    ExpectSameRow(Reopened(opening.store).rows.at(0), full);
  }
}

}  // namespace
