// A list file read back on the restore's thread, on real SQLite files: every
// row handed over in order, and a file damaged inside its table of rows
// moved aside as it was, with no row of it handed over.
#include "listfile/list_restore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "deadline.h"
#include "temp_folder.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What the restore told, in order, on its thread.
struct Told {
  std::mutex mutex;
  std::vector<std::int64_t> opened;
  std::vector<std::string> dois;
  std::promise<RestoredList> ended;
};

TEST(ListRestoreTest, HandsOverEveryRowOnlyFromAFileThatPassedItsCheck) {
  // More rows than a few batches: some are read while the check runs.
  constexpr int kRows = 3 * static_cast<int>(kRestoreBatchRows) + 5;
  struct Case {
    const char* name;
    bool damaged;
  };
  for (const Case c : {Case{"sound", false}, Case{"a page of rows overwritten", true}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.Path("list.sqlite3");
    std::vector<std::string> dois;
    for (int i = 0; i < kRows; ++i) dois.push_back("10.1000/row" + std::to_string(i));
    {
      StoreOpening opening = OpenStore(path);
      ASSERT_TRUE(opening.store) << opening.error;
      std::string error;
      ASSERT_TRUE(opening.store->AppendRows(dois, &error)) << error;
    }
    if (c.damaged) {
      // A page in the middle of the file: the table of rows, past the
      // pages a store reads to open.
      const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path));
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(size / 2 / 4096 * 4096 + 100);
      const std::string garbage(3000, '\x55');
      file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string before = ReadAll(path);

    Told told;
    std::future<RestoredList> ended = told.ended.get_future();
    {
      ListRestore restore(LockStore(path), {},
                          {.opened =
                               [&](std::int64_t rows, std::vector<HarvestRow>&&) {
                                 const std::lock_guard lock(told.mutex);
                                 told.opened.push_back(rows);
                               },
                           .rows =
                               [&](std::vector<HarvestRow>&& rows) {
                                 const std::lock_guard lock(told.mutex);
                                 for (const HarvestRow& row : rows) told.dois.emplace_back(row.doi());
                               },
                           .ended = [&](RestoredList&& end) { told.ended.set_value(std::move(end)); }});
      // The taker keeps up: every batch is taken as it comes.
      const auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (ended.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the restore did not end";
        restore.BatchTaken();
      }
    }
    const RestoredList end = ended.get();
    ASSERT_TRUE(end.opening.store) << end.opening.error;
    const std::lock_guard lock(told.mutex);
    if (!c.damaged) {
      EXPECT_EQ(end.opening.movedAsideTo, "");
      EXPECT_EQ(end.readError, "");
      EXPECT_EQ(told.opened, std::vector<std::int64_t>{kRows});
      EXPECT_EQ(end.rows, kRows);
      EXPECT_EQ(told.dois, dois);
      continue;
    }
    EXPECT_NE(end.opening.movedAsideTo, "");
    EXPECT_EQ(end.opening.movedReason, "已损坏，未通过完整性检查");
    EXPECT_TRUE(ReadAll(end.opening.movedAsideTo) == before) << "the file moved aside is not as it was";
    EXPECT_EQ(told.opened, std::vector<std::int64_t>{0});
    EXPECT_EQ(end.rows, 0);
    EXPECT_TRUE(told.dois.empty()) << told.dois.size() << " rows of a damaged file handed over";
    EXPECT_EQ(end.opening.store->RowCount(), 0);
  }
}

}  // namespace
