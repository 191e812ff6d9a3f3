// The list's file, on real SQLite files in temp folders; what the store wrote
// is read back through a connection of the test's own.
#include "store/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "deadline.h"
#include "long_check_file.h"
#include "store/whole_file_check.h"
#include "stored_rows.h"
#include "temp_folder.h"

namespace {

using ::testing::HasSubstr;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::unique_ptr<Store> OpenOrFail(const std::string& path) {
  StoreOpening opening = OpenStore(path);
  EXPECT_TRUE(opening.store) << opening.error;
  EXPECT_EQ(opening.movedAsideTo, "");
  return std::move(opening.store);
}

// A store at path whose list holds these DOIs, not visited yet.
std::unique_ptr<Store> StoreWithRows(const std::string& path, const std::vector<std::string>& dois) {
  std::unique_ptr<Store> store = OpenOrFail(path);
  std::string error;
  if (store && !store->AppendRows(dois, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return store;
}

std::vector<StoreRow> Rows(const Store& store) {
  std::string error;
  std::optional<std::vector<StoreRow>> rows = StoredRows(store, &error);
  EXPECT_TRUE(rows) << error;
  return rows.value_or(std::vector<StoreRow>{});
}

// The last link a mirror gave for doi, as the file keeps it beside the rows,
// read through a connection of the test's own; nullopt when it has none.
struct LastLink {
  std::string link;
  std::string mirror;
  std::int64_t timeMs = 0;
  std::string pageUrl;
};
std::optional<LastLink> LastLinkOf(const std::string& path, std::string_view doi) {
  SQLite::Database reader(path, SQLite::OPEN_READONLY);
  SQLite::Statement select(reader, "SELECT link, mirror, time_ms, page_url FROM last_results WHERE doi = ?");
  select.bind(1, doi.data(), static_cast<int>(doi.size()));
  if (!select.executeStep()) return std::nullopt;
  const auto bytes = [&select](int column) {
    const SQLite::Column value = select.getColumn(column);
    return std::string(static_cast<const char*>(value.getBlob()), static_cast<std::size_t>(value.getBytes()));
  };
  return LastLink{.link = bytes(0), .mirror = bytes(1), .timeMs = select.getColumn(2).getInt64(), .pageUrl = bytes(3)};
}

std::vector<std::string> Dois(const Store& store) {
  std::vector<std::string> dois;
  for (const StoreRow& row : Rows(store)) dois.push_back(row.doi);
  return dois;
}

std::string AllByteValues() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

bool operator==(const StoredResult& a, const StoredResult& b) {
  return a.link == b.link && a.outcome == b.outcome && a.reason == b.reason && a.host == b.host &&
         a.timeMs == b.timeMs && a.pageUrl == b.pageUrl && a.finalUrl == b.finalUrl && a.httpStatus == b.httpStatus;
}

// A row's results written at its place, as a job writes them.
bool SetRowResult(Store& store, std::int64_t pos, const StoredResult& result, std::string* error) {
  std::optional<std::vector<StoreRow>> rows = StoredRows(store, error);
  if (!rows || pos < 0 || pos >= static_cast<std::int64_t>(rows->size())) {
    if (error) *error = "no row " + std::to_string(pos);
    return false;
  }
  StoreRow row = (*rows)[static_cast<std::size_t>(pos)];
  row.result = result;
  return store.PutRows(std::vector<PlacedRow>{{.pos = pos, .row = row}}, error);
}

TEST(StoreBytes, EveryByteValueRoundTripsInDoisLinksReasonsAndHosts) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  using namespace std::string_literals;
  const std::vector<std::string> dois = {
      AllByteValues(), "10.1000/\xff\xfe\xc3\x28", "a\0b"s, "", "10.1000/\xe6\xad\xa3\r\n", "\0"s,
  };
  const std::vector<StoredResult> results = {
      {.link = AllByteValues(), .outcome = 1, .reason = "\x80\x81", .host = "h\0st"s, .timeMs = 1700000000123},
      {.link = "https://f/\xc0\xaf\0x"s, .outcome = -3, .reason = AllByteValues(), .host = AllByteValues(), .timeMs = -1},
  };
  {
    std::unique_ptr<Store> store = OpenOrFail(path);
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->AppendRows(dois, &error)) << error;
    ASSERT_TRUE(SetRowResult(*store, 0, results[0], &error)) << error;
    ASSERT_TRUE(SetRowResult(*store, 1, results[1], &error)) << error;
  }
  std::unique_ptr<Store> store = OpenOrFail(path);
  ASSERT_TRUE(store);
  const std::vector<StoreRow> rows = Rows(*store);
  ASSERT_EQ(rows.size(), dois.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].doi, dois[i]) << i;
    EXPECT_TRUE(rows[i].result == (i < results.size() ? results[i] : StoredResult{})) << i;
  }
  EXPECT_EQ(LastLinkOf(path, dois[0]).value_or(LastLink{}).link, AllByteValues());
  EXPECT_EQ(LastLinkOf(path, dois[1]).value_or(LastLink{}).mirror, AllByteValues());
  EXPECT_FALSE(LastLinkOf(path, "a"s)) << "a DOI cut at its NUL must not match";

  // Stored as blobs, not as text that another reader might convert.
  SQLite::Database reader(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM rows WHERE typeof(doi) != 'blob' OR typeof(link) != 'blob'"
                              " OR typeof(reason) != 'blob' OR typeof(host) != 'blob'")
                .getInt(),
            0);
}

// Each result is in the file when SetRowResult returns: another connection
// sees it, and so does the next start after the writer was killed.
TEST(StoreWriteThrough, ARowsResultIsVisibleToASecondConnectionAtOnce) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  std::unique_ptr<Store> store = StoreWithRows(path, {"10.1000/a", "10.1000/b", "10.1000/c"});
  ASSERT_TRUE(store);
  std::string error;

  SQLite::Database reader(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(reader.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(reader.execAndGet("PRAGMA user_version").getInt(), kStoreSchemaVersion);
  EXPECT_EQ(reader.execAndGet("SELECT count(*) FROM rows").getInt(), 3);

  ASSERT_TRUE(SetRowResult(*store, 1, {.link = "https://f/b.pdf", .outcome = 1, .reason = "找到链接",
                                      .host = "127.0.0.1:8080", .timeMs = 42},
                                  &error))
      << error;
  SQLite::Statement row(reader, "SELECT doi, link, outcome, reason, host, time_ms FROM rows WHERE pos = 1");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "10.1000/b");
  EXPECT_EQ(row.getColumn(1).getString(), "https://f/b.pdf");
  EXPECT_EQ(row.getColumn(2).getInt(), 1);
  EXPECT_EQ(row.getColumn(3).getString(), "找到链接");
  EXPECT_EQ(row.getColumn(4).getString(), "127.0.0.1:8080");
  EXPECT_EQ(row.getColumn(5).getInt64(), 42);
  SQLite::Statement last(reader, "SELECT link, mirror, time_ms FROM last_results WHERE doi = x'31302e313030302f62'");
  ASSERT_TRUE(last.executeStep());
  EXPECT_EQ(last.getColumn(0).getString(), "https://f/b.pdf");
  EXPECT_EQ(last.getColumn(1).getString(), "127.0.0.1:8080");
  EXPECT_EQ(last.getColumn(2).getInt64(), 42);
}

TEST(StoreWriteThrough, AResultSurvivesTheWriterKilledRightAfterward) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    StoreOpening opening = OpenStore(path);
    if (!opening.store || !opening.store->AppendRows(std::vector<std::string>{"10.1000/a", "10.1000/b"}, nullptr) ||
        !opening.store->PutRows(
            std::vector<PlacedRow>{{.pos = 0, .row = {.doi = "10.1000/a", .result = {.link = "https://f/a.pdf", .outcome = 1}}}},
            nullptr)) {
      ::_exit(1);
    }
    ::raise(SIGKILL);
    ::_exit(2);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the writer did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";
  std::unique_ptr<Store> store = OpenOrFail(path);
  ASSERT_TRUE(store);
  const std::vector<StoreRow> rows = Rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].result.link, "https://f/a.pdf");
  EXPECT_EQ(rows[1].result.link, "");
  EXPECT_EQ(LastLinkOf(path, "10.1000/a").value_or(LastLink{}).link, "https://f/a.pdf");
}

// A file that is not a store of ours, or one of a later version, is renamed
// with its bytes untouched, and a new empty store takes its place.
TEST(StoreOpen, UnusableFilesAreMovedAsideUnchanged) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
  };
  const Case cases[] = {
      {"garbage",
       [](const std::string& path) {
         std::string bytes;
         for (int i = 0; i < 8192; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
         std::ofstream(path, std::ios::binary) << bytes;
       },
       "不是数据库文件"},
      {"newer schema",
       [](const std::string& path) {
         SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         db.exec("CREATE TABLE rows (x); INSERT INTO rows VALUES ('kept');"
                 "PRAGMA user_version = " + std::to_string(kStoreSchemaVersion + 1));
       },
       "比本程序的"},
      {"another program's database",
       [](const std::string& path) {
         SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
         db.exec("CREATE TABLE notes (x); INSERT INTO notes VALUES ('kept')");
       },
       "不是本程序的列表文件"},
      {"header cut short",
       [](const std::string& path) {
         { SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
           db.exec("CREATE TABLE rows (x); INSERT INTO rows VALUES (zeroblob(10000))"); }
         std::filesystem::resize_file(path, 100);
       },
       "已损坏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.Path("list.sqlite3");
    c.make(path);
    const std::string before = ReadAll(path);
    ASSERT_FALSE(before.empty());

    StoreOpening opening = OpenStore(path);
    ASSERT_TRUE(opening.store) << opening.error;
    ASSERT_NE(opening.movedAsideTo, "");
    EXPECT_THAT(opening.movedAsideTo, ::testing::StartsWith(path + "."));
    EXPECT_THAT(opening.movedReason, HasSubstr(c.reason));
    EXPECT_EQ(ReadAll(opening.movedAsideTo), before);
    EXPECT_EQ(opening.store->RowCount(), 0);
    std::string error;
    EXPECT_TRUE(opening.store->AppendRows(std::vector<std::string>{"10.1000/new"}, &error)) << error;
    opening.store.reset();
    EXPECT_EQ(ReadAll(opening.movedAsideTo), before);

    // The new store is ours from now on: the next start keeps it.
    std::unique_ptr<Store> again = OpenOrFail(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(Dois(*again), std::vector<std::string>{"10.1000/new"});
  }
}

// The check beside the reading: a damaged page is found, and a check no
// longer wanted is not waited out: abandoned, or dropped, it ends at once
// and says nothing of the file.
TEST(StoreCheck, AWholeCheckFindsDamageAndEndsAtOnceWhenAbandoned) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  MakeLongCheckFile(path, 3'000'000);
  const auto started = std::chrono::steady_clock::now();
  {
    WholeFileCheck check(path);
    EXPECT_EQ(check.Wait(), WholeFileCheck::Verdict::kSound) << check.reason();
  }
  const auto checkTime = std::chrono::steady_clock::now() - started;
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "abandoned");
    auto check = std::make_unique<WholeFileCheck>(path);
    std::this_thread::sleep_for(checkTime / 10);
    EXPECT_EQ(check->Look(), WholeFileCheck::Verdict::kRunning);
    const auto abandoned = std::chrono::steady_clock::now();
    if (dropped) {
      check.reset();
    } else {
      check->Abandon();
      EXPECT_EQ(check->Wait(), WholeFileCheck::Verdict::kAbandoned);
    }
    // Generous: it ends in milliseconds; running on, in most of checkTime.
    EXPECT_LT(std::chrono::steady_clock::now() - abandoned, checkTime / 3);
  }

  // A page in the middle overwritten.
  const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path));
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(size / 2 / 512 * 512 + 20);
    const std::string garbage(400, '\x55');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  WholeFileCheck check(path);
  EXPECT_EQ(check.Wait(), WholeFileCheck::Verdict::kDamaged);
  EXPECT_EQ(check.reason(), "已损坏，未通过完整性检查");
}

TEST(StoreOpen, APathThatCannotBeMadeIsReportedWithItsReason) {
  TempFolder folder;
  const std::string file = folder.Write("plain.txt", "x");
  StoreOpening opening = OpenStore(file + "/sub/list.sqlite3");
  EXPECT_FALSE(opening.store);
  EXPECT_THAT(opening.error, HasSubstr("无法建立文件夹"));
  EXPECT_THAT(opening.error, HasSubstr("不是目录"));
  EXPECT_EQ(ReadAll(file), "x");
}

// Disk full, made real with a file size limit (which root does not escape):
// the failed write is reported and leaves the store as it was; the next
// write that fits succeeds and clears the warning.
TEST(StoreWrite, AFailedWriteIsReportedUntilAWriteSucceeds) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  std::unique_ptr<Store> store = StoreWithRows(path, {"10.1000/a", "10.1000/b"});
  ASSERT_TRUE(store);
  std::string error;

  const std::vector<std::string> many(20000, std::string(100, 'd'));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool appended = store->AppendRows(many, &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(appended);
  EXPECT_NE(error, "");
  EXPECT_EQ(store->LastWriteError(), error);
  EXPECT_EQ(store->RowCount(), 2);

  ASSERT_TRUE(SetRowResult(*store, 1, {.link = "https://f/b.pdf"}, &error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(store->LastWriteError(), "");
  store.reset();
  store = OpenOrFail(path);
  ASSERT_TRUE(store);
  const std::vector<StoreRow> rows = Rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].result.link, "https://f/b.pdf");
}

TEST(StoreRows, DeletionsKeepTheOrderAndRenumber) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  std::unique_ptr<Store> store = OpenOrFail(path);
  ASSERT_TRUE(store);
  std::string error;
  std::vector<std::string> dois;
  for (int i = 0; i < 10; ++i) dois.push_back("d" + std::to_string(i));
  ASSERT_TRUE(store->AppendRows(dois, &error)) << error;
  ASSERT_TRUE(SetRowResult(*store, 5, {.link = "L5", .outcome = 1}, &error)) << error;
  ASSERT_TRUE(SetRowResult(*store, 8, {.link = "L8", .outcome = 1}, &error)) << error;

  ASSERT_TRUE(store->DeleteRows({0, 3, 4, 9, 42, -1}, &error)) << error;
  EXPECT_EQ(store->RowCount(), 6);
  EXPECT_EQ(Dois(*store), (std::vector<std::string>{"d1", "d2", "d5", "d6", "d7", "d8"}));
  // Positions are the new ones: 2 is d5 now, 5 is d8.
  ASSERT_TRUE(SetRowResult(*store, 2, {.link = "L5b", .outcome = 1}, &error)) << error;

  ASSERT_TRUE(store->AppendRows(std::vector<std::string>{"d10"}, &error)) << error;
  store.reset();
  store = OpenOrFail(path);
  ASSERT_TRUE(store);
  const std::vector<StoreRow> rows = Rows(*store);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[2].result.link, "L5b");
  EXPECT_EQ(rows[5].result.link, "L8");
  EXPECT_EQ(rows[6].doi, "d10");

  // Clearing empties the list but keeps what the mirror gave per DOI; a
  // reset forgets that too.
  ASSERT_TRUE(store->Clear(&error)) << error;
  EXPECT_EQ(store->RowCount(), 0);
  EXPECT_EQ(Rows(*store).size(), 0u);
  EXPECT_EQ(LastLinkOf(path, "d8").value_or(LastLink{}).link, "L8");
  ASSERT_TRUE(store->Reset(&error)) << error;
  EXPECT_FALSE(LastLinkOf(path, "d8"));
}

TEST(StoreRows, TheLastLinkPerDoiFollowsResultsWithALink) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  std::unique_ptr<Store> store = StoreWithRows(path, {"10.1000/a", "10.1000/a", "10.1000/b"});
  ASSERT_TRUE(store);
  std::string error;
  EXPECT_FALSE(LastLinkOf(path, "10.1000/a"));

  ASSERT_TRUE(SetRowResult(*store, 0, {.link = "L1", .host = "m1", .timeMs = 1}, &error)) << error;
  // A later failure for the same DOI leaves its last link as it was.
  ASSERT_TRUE(SetRowResult(*store, 1, {.outcome = 2, .reason = "页面无下载按钮", .host = "m2", .timeMs = 2}, &error));
  std::optional<LastLink> last = LastLinkOf(path, "10.1000/a");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->link, "L1");
  EXPECT_EQ(last->mirror, "m1");
  EXPECT_EQ(last->timeMs, 1);

  ASSERT_TRUE(SetRowResult(*store, 1, {.link = "L2", .host = "m2", .timeMs = 3}, &error)) << error;
  last = LastLinkOf(path, "10.1000/a");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->link, "L2");
  EXPECT_EQ(last->mirror, "m2");
  EXPECT_FALSE(LastLinkOf(path, "10.1000/b"));
}

// A list taken in again: each place keeps its row when its line is the same
// DOI, and is made new when it is not, the rows after a new one still
// matched to their places; a new line whose DOI had a link elsewhere comes
// in found. Read-only, the same answers with nothing written.
TEST(StoreRows, MergeKeepsUnchangedPlacesAndRenewsTheOthers) {
  TempFolder folder;
  std::unique_ptr<Store> store =
      StoreWithRows(folder.Path("list.sqlite3"), {"10.1000/a", "10.1000/b", "10.1000/c", "10.1000/d"});
  ASSERT_TRUE(store);
  std::string error;
  ASSERT_TRUE(SetRowResult(*store, 1, {.link = "Lb", .host = "m", .timeMs = 5}, &error)) << error;
  ASSERT_TRUE(SetRowResult(*store, 3, {.outcome = 2, .reason = "页面无下载按钮", .host = "m", .timeMs = 6}, &error));

  struct Taken {
    std::size_t index;
    std::string doi, link, reason;
    bool operator==(const Taken&) const = default;
  };
  const std::vector<Taken> expected = {
      {0, "10.1000/a", "", ""},                // the same line: kept
      {1, "10.1000/c", "", ""},                // another line: new, nothing known of it
      {2, "10.1000/b", "Lb", "找到"},          // another line whose DOI had a link
      {3, "10.1000/d", "", "页面无下载按钮"},  // the same line after two new ones: kept
      {4, "10.1000/e", "", ""},                // past the end: new
  };
  const std::vector<std::string> lines = {"10.1000/a", "10.1000/c", "10.1000/b", "10.1000/d", "10.1000/e"};
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "written" : "read only");
    std::vector<Taken> taken;
    ASSERT_TRUE(store->MergeRows(
        0, lines, {}, {.reason = "找到"},
        [&](std::size_t index, const StoreRowView& row) {
          taken.push_back({index, std::string(row.doi), std::string(row.link), std::string(row.reason)});
        },
        write, &error))
        << error;
    EXPECT_EQ(taken, expected);
  }
  std::vector<std::string> links;
  for (const StoreRow& row : Rows(*store)) links.push_back(row.doi + " " + row.result.link + " " + row.result.reason);
  EXPECT_THAT(links, ::testing::ElementsAre("10.1000/a  ", "10.1000/c  ", "10.1000/b Lb 找到", "10.1000/d  页面无下载按钮",
                                            "10.1000/e  "));

  // The next batch starts where the last ended.
  std::vector<std::string> later;
  ASSERT_TRUE(store->MergeRows(
      3, std::vector<std::string>{"10.1000/d", "10.1000/f"}, {}, {},
      [&](std::size_t index, const StoreRowView& row) { later.push_back(std::to_string(index) + std::string(row.doi)); },
      true, &error));
  EXPECT_THAT(later, ::testing::ElementsAre("010.1000/d", "110.1000/f"));
  EXPECT_EQ(Dois(*store), (std::vector<std::string>{"10.1000/a", "10.1000/c", "10.1000/b", "10.1000/d", "10.1000/f"}));
}

// Every request of a row is kept with it, the newest kKeptAttemptsPerRow,
// and they stay with their row while rows around it go and come back.
TEST(StoreRows, AttemptsStayWithTheirRow) {
  TempFolder folder;
  std::unique_ptr<Store> store = StoreWithRows(folder.Path("list.sqlite3"), {"10.1000/a", "10.1000/b", "10.1000/c"});
  ASSERT_TRUE(store);
  const auto attempt = [](int n) { return StoredAttempt{.timeMs = n, .server = "m:" + std::to_string(n), .reason = std::to_string(n)}; };
  const auto reasons = [&store](std::int64_t pos) {
    std::vector<StoredAttempt> attempts;
    std::string error;
    EXPECT_TRUE(store->ReadAttempts(pos, &attempts, &error)) << error;
    std::vector<std::string> kept;
    for (const StoredAttempt& a : attempts) kept.push_back(a.reason);
    return kept;
  };
  std::string error;
  std::vector<StoredAttempt> many;
  for (int n = 1; n <= kKeptAttemptsPerRow + 5; ++n) many.push_back(attempt(n));
  ASSERT_TRUE(store->PutRows(std::vector<PlacedRow>{{.pos = 1, .row = {.doi = "10.1000/b"}, .attempts = many},
                                                   {.pos = 2, .row = {.doi = "10.1000/c"}, .attempts = {attempt(100)}}},
                             &error))
      << error;
  ASSERT_TRUE(store->PutRows(std::vector<PlacedRow>{{.pos = 2, .row = {.doi = "10.1000/c"}, .attempts = {attempt(101)}}},
                             &error))
      << error;
  std::vector<std::string> newest;
  for (int n = kKeptAttemptsPerRow + 5; n > 5; --n) newest.push_back(std::to_string(n));
  EXPECT_EQ(reasons(1), newest);
  EXPECT_EQ(reasons(2), (std::vector<std::string>{"101", "100"}));

  // Row a goes: b and c move up with their attempts; a comes back (undo).
  ASSERT_TRUE(store->DeleteRows({0}, &error)) << error;
  EXPECT_EQ(reasons(0), newest);
  EXPECT_EQ(reasons(1), (std::vector<std::string>{"101", "100"}));
  ASSERT_TRUE(store->InsertRows(std::vector<PlacedRow>{{.pos = 0, .row = {.doi = "10.1000/a"}}}, &error)) << error;
  EXPECT_EQ(Dois(*store), (std::vector<std::string>{"10.1000/a", "10.1000/b", "10.1000/c"}));
  EXPECT_TRUE(reasons(0).empty());
  EXPECT_EQ(reasons(1), newest);
  EXPECT_EQ(reasons(2), (std::vector<std::string>{"101", "100"}));

  // The whole list put again: a place keeps its attempts while its line is
  // the same, not when another row stands there now.
  ASSERT_TRUE(store->ReplaceRows(std::vector<StoreRow>{{.doi = "10.1000/a"}, {.doi = "10.1000/b"}, {.doi = "10.1000/x"}}, &error))
      << error;
  EXPECT_EQ(reasons(1), newest);
  EXPECT_TRUE(reasons(2).empty());
  ASSERT_TRUE(store->TruncateRows(1, &error)) << error;
  ASSERT_TRUE(store->AppendRows(std::vector<std::string>{"10.1000/b"}, &error)) << error;
  EXPECT_TRUE(reasons(1).empty());
}

// The tables of the first schema, as its version made them.
constexpr const char* kFirstSchema =
    "CREATE TABLE rows (pos INTEGER PRIMARY KEY, doi BLOB NOT NULL, link BLOB NOT NULL,"
    " outcome INTEGER NOT NULL, reason BLOB NOT NULL, host BLOB NOT NULL, time_ms INTEGER NOT NULL);"
    "CREATE TABLE last_results (doi BLOB PRIMARY KEY, link BLOB NOT NULL, time_ms INTEGER NOT NULL,"
    " mirror BLOB NOT NULL) WITHOUT ROWID;";

// A file of the first schema, as the previous version wrote it, opens with
// its rows and links; the page URL and the file's outcome come and go with
// the row from then on.
TEST(StoreOpen, AFileOfTheFirstSchemaOpensAndTakesPageUrlsAndFiles) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  {
    SQLite::Database old(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(std::string(kFirstSchema) +
        "INSERT INTO rows VALUES (0, CAST('10.1000/a' AS BLOB), CAST('//f/a.pdf' AS BLOB), 1, x'', CAST('m' AS BLOB), 5);"
        "INSERT INTO rows VALUES (1, CAST('10.1000/b' AS BLOB), x'', 0, x'', x'', 0);"
        "INSERT INTO last_results VALUES (CAST('10.1000/a' AS BLOB), CAST('//f/a.pdf' AS BLOB), 5, CAST('m' AS BLOB));"
        "PRAGMA user_version = 1;");
  }
  std::unique_ptr<Store> store = OpenOrFail(path);
  ASSERT_TRUE(store);
  std::vector<StoreRow> rows = Rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].result.link, "//f/a.pdf");
  EXPECT_EQ(rows[0].result.pageUrl, "");
  EXPECT_EQ(rows[0].file.outcome, 0);
  EXPECT_EQ(LastLinkOf(path, "10.1000/a").value_or(LastLink{}).link, "//f/a.pdf");

  std::string error;
  const StoreRow b{.doi = "10.1000/b",
                   .result = {.link = "/b.pdf", .outcome = 1, .host = "m", .pageUrl = "https://m/10.1000/b"},
                   .file = {.outcome = 2, .reason = "已保存", .name = "10.1000_b.pdf"}};
  ASSERT_TRUE(store->PutRows(std::vector<PlacedRow>{{.pos = 1, .row = b}}, &error)) << error;
  store.reset();

  store = OpenOrFail(path);
  ASSERT_TRUE(store);
  rows = Rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].result.pageUrl, "https://m/10.1000/b");
  EXPECT_EQ(rows[1].file.outcome, 2);
  EXPECT_EQ(rows[1].file.reason, "已保存");
  EXPECT_EQ(rows[1].file.name, "10.1000_b.pdf");
  EXPECT_EQ(LastLinkOf(path, "10.1000/b").value_or(LastLink{}).pageUrl, "https://m/10.1000/b");
  SQLite::Database reader(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(reader.execAndGet("PRAGMA user_version").getInt(), kStoreSchemaVersion);
}

// A file of the fourth schema keeps every row, its attempts included; rows
// then keep where an import found their DOI, through every write, and the
// list remembers the files imported (a fresh start forgets them, clearing
// the rows does not: its undo brings them back).
TEST(StoreOpen, AFileOfTheFourthSchemaKeepsItsRowsAndTakesSources) {
  TempFolder folder;
  const std::string path = folder.Path("list.sqlite3");
  {
    SQLite::Database old(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The first schema and what the second, third and fourth added.
    old.exec(std::string(kFirstSchema) +
        "ALTER TABLE rows ADD COLUMN page_url BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE rows ADD COLUMN file_outcome INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE rows ADD COLUMN file_reason BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE rows ADD COLUMN file_name BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE last_results ADD COLUMN page_url BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE rows ADD COLUMN final_url BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE rows ADD COLUMN http_status INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE rows ADD COLUMN file_url BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE last_results ADD COLUMN final_url BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE rows ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE rows ADD COLUMN last_reason BLOB NOT NULL DEFAULT x'';"
        "ALTER TABLE rows ADD COLUMN last_time_ms INTEGER NOT NULL DEFAULT 0;"
        "CREATE TABLE attempts (pos INTEGER NOT NULL, seq INTEGER NOT NULL, stage INTEGER NOT NULL,"
        " time_ms INTEGER NOT NULL, server BLOB NOT NULL, url BLOB NOT NULL, http_status INTEGER NOT NULL,"
        " outcome INTEGER NOT NULL, reason BLOB NOT NULL, PRIMARY KEY (pos, seq)) WITHOUT ROWID;"
        "INSERT INTO rows (pos, doi, link, outcome, reason, host, time_ms, file_outcome, file_name, attempts,"
        " last_reason, last_time_ms) VALUES (0, CAST('10.1000/a' AS BLOB), CAST('//f/a.pdf' AS BLOB), 1,"
        " CAST('找到链接' AS BLOB), CAST('m' AS BLOB), 5, 2, CAST('10.1000_a.pdf' AS BLOB), 3,"
        " CAST('HTTP 错误 503' AS BLOB), 7);"
        "INSERT INTO rows (pos, doi, link, outcome, reason, host, time_ms) VALUES"
        " (1, CAST('10.1000/b' AS BLOB), x'', 0, x'', x'', 0);"
        "INSERT INTO attempts VALUES (0, 1, 0, 7, CAST('m' AS BLOB), CAST('http://m/10.1000/a' AS BLOB), 503, 4,"
        " CAST('HTTP 错误 503' AS BLOB));"
        "PRAGMA user_version = 4;");
  }
  std::unique_ptr<Store> store = OpenOrFail(path);
  ASSERT_TRUE(store);
  std::vector<StoreRow> rows = Rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].result.link, "//f/a.pdf");
  EXPECT_EQ(rows[0].file.name, "10.1000_a.pdf");
  EXPECT_EQ(rows[0].tries.count, 3);
  EXPECT_EQ(rows[0].tries.lastReason, "HTTP 错误 503");
  EXPECT_EQ(rows[0].source, "");
  EXPECT_EQ(rows[1].doi, "10.1000/b");
  std::vector<StoredAttempt> attempts;
  std::string error;
  ASSERT_TRUE(store->ReadAttempts(0, &attempts, &error)) << error;
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].httpStatus, 503);

  ASSERT_TRUE(store->AppendRows(std::vector<std::string>{"10.1000/c", "10.1000/d"}, &error,
                                std::vector<std::string>{"refs.bib：smith2020", "export.ris：第 12 条"}))
      << error;
  StoreRow b = rows[1];
  b.source = "wos.csv：第 7 行";
  b.result.link = "//f/b.pdf";
  ASSERT_TRUE(store->PutRows(std::vector<PlacedRow>{{.pos = 1, .row = b}}, &error)) << error;
  ASSERT_TRUE(store->RememberImport("/home/me/refs.bib", "abc", &error)) << error;
  ASSERT_TRUE(store->RememberImport("/home/me/refs.bib", "def", &error)) << error;
  store.reset();

  store = OpenOrFail(path);
  ASSERT_TRUE(store);
  rows = Rows(*store);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].source, "wos.csv：第 7 行");
  EXPECT_EQ(rows[1].result.link, "//f/b.pdf");
  EXPECT_EQ(rows[2].source, "refs.bib：smith2020");
  EXPECT_EQ(rows[3].source, "export.ris：第 12 条");
  // Moved with the rows around it.
  ASSERT_TRUE(store->DeleteRows({0}, &error)) << error;
  EXPECT_EQ(Rows(*store)[1].source, "refs.bib：smith2020");
  std::vector<StoredImport> imports;
  ASSERT_TRUE(store->ReadImports(&imports, &error)) << error;
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].path, "/home/me/refs.bib");
  EXPECT_EQ(imports[0].sha256, "def");
  ASSERT_TRUE(store->Clear(&error)) << error;
  ASSERT_TRUE(store->ReadImports(&imports, &error)) << error;
  EXPECT_EQ(imports.size(), 1u);
  ASSERT_TRUE(store->Reset(&error)) << error;
  ASSERT_TRUE(store->ReadImports(&imports, &error)) << error;
  EXPECT_TRUE(imports.empty());
  SQLite::Database reader(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(reader.execAndGet("PRAGMA user_version").getInt(), kStoreSchemaVersion);
}

}  // namespace
