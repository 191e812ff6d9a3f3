#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>

#include "domain/intake.h"
#include "engine/intake_queue.h"
#include "deadline.h"
#include "refused_files.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TextList FirstCells(const HarvestList& list) {
  TextList cells;
  for (int row = 0; row < GetRowCount(list); ++row) cells.push_back(GetCellText(list, row, 0));
  return cells;
}

struct DropResult {
  bool ok = false;
  std::string error;
  TextList rows;
};

// Drops path on a list holding one row, on a thread of its own, so a drop
// that blocks fails the test instead of hanging it.
DropResult DropWithDeadline(const std::string& path) {
  return WithDeadline(path, [path] {
    HarvestList list;
    AppendRows(list, TextList{"10.1000/kept"});
    DropResult r;
    r.ok = OnFileDropped(list, path, &r.error);
    r.rows = FirstCells(list);
    r.rows.erase(r.rows.begin());
    for (int row = 0; row < GetRowCount(list); ++row) EXPECT_EQ(GetCellText(list, row, 1), "");
    return r;
  });
}

TEST(IntakeTest, OneRowPerLineOfARealFile) {
  struct Case {
    const char* name;
    std::string bytes;
    TextList rows;
  };
  const Case cases[] = {
      {"CR LF", "10.1000/a\r\n10.1000/b\r\n\r\n 10.1000/c \r\n10.1000/a", {"10.1000/a", "10.1000/b", "", " 10.1000/c ", "10.1000/a"}},
      {"LF only", "10.1000/a\n10.1000/b\n10.1000/c", {"10.1000/a", "10.1000/b", "10.1000/c"}},
      {"mixed CR LF and LF", "10.1000/a\r\n10.1000/b\n\n10.1000/c\r\n", {"10.1000/a", "10.1000/b", "", "10.1000/c"}},
      {"lone CR stays", "10.1000/a\r10.1000/b\r\n10.1000/c", {"10.1000/a\r10.1000/b", "10.1000/c"}},
      {"trailing LF", "10.1000/a\n", {"10.1000/a"}},
      {"UTF-8 mark", "\xef\xbb\xbf" "10.1000/a\r\n10.1000/b", {"10.1000/a", "10.1000/b"}},
      // "10.1000/é" and a lone high surrogate.
      {"UTF-16 LE with mark", "\xff\xfe" "1\0" "0\0.\0" "1\0/\0\xe9\0\r\0\n\0" "x\0\x3d\xd8\r\0\n\0"s,
       {"10.1/\xc3\xa9", "x\xef\xbf\xbd"}},
      {"UTF-16 BE with mark", "\xfe\xff" "\0" "1\0" "0\0.\0" "1\0/\0\xe9\0\n" "\0x\xd8\x3d"s,
       {"10.1/\xc3\xa9", "x\xef\xbf\xbd"}},
      {"UTF-16 without mark, told by its zero bytes", "1\0" "0\0\r\0\n\0"s, {"10"}},
      {"NUL ends its line, not the list", "10.1000/a\r\n10.1000/b\0cc\r\n10.1000/c"s, {"10.1000/a", "10.1000/b", "cc", "10.1000/c"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const DropResult r = DropWithDeadline(folder.Write("dois.txt", c.bytes));
    EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.rows, c.rows) << c.name;
  }
}

TEST(IntakeTest, WhatIsNoListAddsNoRowsAndSaysWhy) {
  TempFolder folder;
  for (const RefusedFile& c : RefusedFiles(folder)) {
    const DropResult r = DropWithDeadline(c.path);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.reason) << c.name;
    EXPECT_EQ(r.rows, TextList{}) << c.name;
  }
}

TEST(IntakeTest, LaterDropsAppendAndKeepEarlierRows) {
  TempFolder folder;
  HarvestList list;
  const std::string file = folder.Write("dois.txt", "10.1000/a\r\n10.1000/b");
  ASSERT_TRUE(OnFileDropped(list, file));
  SetCellText(list, 1, 1, "https://127.0.0.1/b.pdf");
  ASSERT_TRUE(OnFileDropped(list, file));
  EXPECT_EQ(FirstCells(list), (TextList{"10.1000/a", "10.1000/b", "10.1000/a", "10.1000/b"}));
  EXPECT_EQ(GetCellText(list, 1, 1), "https://127.0.0.1/b.pdf");
  EXPECT_EQ(GetCellText(list, 3, 1), "");
}

// A large list comes in batches of at most kIntakeBatchLines lines, in order,
// and whole: also a list of empty lines, where one piece read holds four
// batches' worth.
TEST(IntakeTest, LargeListComesInBatches) {
  const int kLines = 100000;
  std::string dois;
  for (int i = 0; i < kLines; ++i) dois += "10.1000/" + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
  const std::string empty(3 * kLines, '\n');
  struct Case {
    const char* name;
    const std::string& bytes;
    std::size_t lines;
    Text last;
  };
  const Case cases[] = {{"DOIs", dois, kLines, "10.1000/" + std::to_string(kLines - 1)}, {"empty lines", empty, 3 * kLines, ""}};
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> sizes;
    TextList all;
    const auto collect = [&](TextList&& lines) {
      sizes.push_back(lines.size());
      for (Text& line : lines) all.push_back(std::move(line));
      return true;
    };
    ASSERT_TRUE(ReadDoiFile(folder.Write("dois.txt", c.bytes), collect));
    ASSERT_EQ(all.size(), c.lines);
    EXPECT_EQ(all.back(), c.last);
    EXPECT_GT(sizes.size(), 1u);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_LE(sizes[i], kIntakeBatchLines) << "batch " << i;
      // Full batches but the last: none cut short by a piece's end.
      if (i + 1 < sizes.size()) {
        EXPECT_EQ(sizes[i], kIntakeBatchLines) << "batch " << i;
      }
    }

    const std::vector<std::size_t> fileSizes = sizes;
    sizes.clear();
    TextList fromFile;
    all.swap(fromFile);
    SplitDoiBytes(c.bytes, collect);
    EXPECT_EQ(all, fromFile);
    EXPECT_EQ(sizes, fileSizes);
  }
}

// Before its first batch a list says about how many lines it gives, judged
// from its first bytes: room made for that many holds every row, so the
// rows already in never move while the rest come in.
TEST(IntakeTest, ALargeListIsJudgedBeforeItsFirstBatch) {
  const int kLines = 100000;
  std::string crlf;
  std::string lf;
  for (int i = 0; i < kLines; ++i) {
    crlf += "10.1000/journal." + std::to_string(1000000 + i) + "\r\n";
    lf += "10.1000/journal." + std::to_string(1000000 + i) + "\n";
  }
  std::string utf16 = "\xff\xfe";
  for (const char c : crlf) utf16 += std::string{c, '\0'};
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t lines;
  };
  const Case cases[] = {{"CR LF", crlf, kLines}, {"LF", lf, kLines}, {"UTF-16 LE", utf16, kLines}, {"short", "a\nb", 2}};
  TempFolder folder;
  for (const Case& c : cases) {
    for (const bool fromFile : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fromFile ? " file" : " bytes"));
      HarvestList list;
      int told = 0;
      std::size_t expected = 0;
      const HarvestRow* firstRow = nullptr;
      const auto expect = [&](std::size_t lines) {
        EXPECT_EQ(GetRowCount(list), 0) << "told after a batch";
        ++told;
        expected = lines;
        ReserveRows(list, lines);
      };
      const auto append = [&](TextList&& lines) {
        AppendRows(list, std::move(lines));
        if (firstRow == nullptr) firstRow = list.rows.data();
        EXPECT_EQ(list.rows.data(), firstRow) << "the rows moved at " << GetRowCount(list);
        return true;
      };
      if (fromFile) {
        ASSERT_TRUE(ReadDoiFile(folder.Write("dois.txt", c.bytes), append, nullptr, expect));
      } else {
        SplitDoiBytes(c.bytes, append, expect);
      }
      EXPECT_EQ(told, 1);
      EXPECT_EQ(GetRowCount(list), static_cast<int>(c.lines));
      EXPECT_GE(expected, c.lines);
      EXPECT_LE(expected, c.lines + c.lines / 8);
    }
  }
}

// The queue takes sources in the order added, hands each batch over only
// after the last was taken, and reports each source after its rows.
TEST(IntakeQueueTest, SourcesInOrderBatchesOneAtATime) {
  TempFolder folder;
  std::string big;
  for (int i = 0; i < 50000; ++i) big += "10.1000/" + std::to_string(i) + "\n";
  const std::string bigPath = folder.Write("big.txt", big);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<IntakeQueue::Id, TextList>> batches;
  std::vector<std::pair<IntakeQueue::Id, std::string>> finished;
  IntakeQueue* queuePtr = nullptr;
  IntakeQueue queue({.deliver =
                         [&](IntakeQueue::Id id, TextList&& lines, TextList&&) {
                           std::lock_guard lock(mutex);
                           batches.emplace_back(id, std::move(lines));
                           changed.notify_all();
                         },
                     .finished =
                         [&](IntakeQueue::Id id, const IntakeSource&, const std::string& error, const ListNotes&) {
                           std::lock_guard lock(mutex);
                           finished.emplace_back(id, error);
                           changed.notify_all();
                         }});
  queuePtr = &queue;
  const IntakeQueue::Id first = queue.Add({.path = bigPath});
  const IntakeQueue::Id second = queue.Add({.path = folder.path().string()});
  const IntakeQueue::Id third = queue.Add({.bytes = "10.1000/x\r\n10.1000/y"});
  EXPECT_TRUE(queue.busy());

  std::unique_lock lock(mutex);
  std::size_t taken = 0;
  while (finished.size() < 3) {
    ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return batches.size() > taken || finished.size() == 3; }))
        << "no batch before the deadline";
    // Nothing more comes until this batch is taken.
    lock.unlock();
    std::this_thread::sleep_for(5ms);
    lock.lock();
    EXPECT_LE(batches.size(), taken + 1);
    if (batches.size() > taken) {
      ++taken;
      lock.unlock();
      queuePtr->BatchTaken();
      lock.lock();
    }
  }
  TextList firstRows;
  for (auto& [id, lines] : batches) {
    if (id == first) firstRows.insert(firstRows.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(firstRows.size(), 50000u);
  EXPECT_EQ(batches.back().first, third);
  EXPECT_EQ(batches.back().second, (TextList{"10.1000/x", "10.1000/y"}));
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[0], std::make_pair(first, std::string()));
  EXPECT_EQ(finished[1], std::make_pair(second, std::string("不是普通文件（是文件夹）")));
  EXPECT_EQ(finished[2], std::make_pair(third, std::string()));
}

// The files of one import give each DOI once among them, whatever their
// form; another import starts afresh. A list's NUL bytes are told.
TEST(IntakeQueueTest, OneImportTakesEachDoiOnce) {
  TempFolder folder;
  const std::string bib = folder.Write("a.bib", "@article{a,\n doi = {10.1000/A},\n}\n@article{b, doi = {10.1000/b}}\n");
  const std::string csv = folder.Write("b.csv", "DOI,Link\n10.1000/a,https://doi.org/10.1000/a\n10.1000/c,\n");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TextList> rows;
  std::vector<ListNotes> notes;
  IntakeQueue* queuePtr = nullptr;
  IntakeQueue queue({.deliver =
                         [&](IntakeQueue::Id, TextList&& lines, TextList&&) {
                           std::lock_guard lock(mutex);
                           rows.push_back(std::move(lines));
                           queuePtr->BatchTaken();
                         },
                     .finished =
                         [&](IntakeQueue::Id, const IntakeSource&, const std::string& error, const ListNotes& told) {
                           EXPECT_EQ(error, "");
                           std::lock_guard lock(mutex);
                           notes.push_back(told);
                           changed.notify_all();
                         }});
  queuePtr = &queue;
  const auto import = std::make_shared<DoiImport>();
  queue.Add({.path = bib, .import = import});
  queue.Add({.path = csv, .import = import});
  queue.Add({.path = csv, .import = std::make_shared<DoiImport>()});
  queue.Add({.bytes = "10.1000/x\0\0" "10.1000/y"s});
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return notes.size() == 4; }));
  EXPECT_EQ(rows, (std::vector<TextList>{{"10.1000/A", "10.1000/b"}, {"10.1000/c"}, {"10.1000/a", "10.1000/c"},
                                         {"10.1000/x", "10.1000/y"}}));
  EXPECT_EQ(notes[3].nulBytes, 2u);
  EXPECT_EQ(notes[0].nulBytes, 0u);
}

// Ending the queue mid-file returns at once, with a batch left untaken.
TEST(IntakeQueueTest, EndsWhileABatchIsOut) {
  TempFolder folder;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "10.1000/" + std::to_string(i) + "\n";
  const std::string path = folder.Write("big.txt", big);
  std::atomic<int> delivered{0};
  auto ended = std::async(std::launch::async, [&] {
    IntakeQueue queue({.deliver = [&](IntakeQueue::Id, TextList&&, TextList&&) { ++delivered; },
                       .finished = [](IntakeQueue::Id, const IntakeSource&, const std::string&, const ListNotes&) {}});
    queue.Add({.path = path});
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (delivered == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  });
  ASSERT_EQ(ended.wait_for(kDeadline), std::future_status::ready) << "the queue did not end";
  EXPECT_EQ(delivered, 1);
}

}  // namespace
