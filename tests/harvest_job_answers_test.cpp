// A job asks again rows that had answers: what it found before stands
// against a passing failure, in the rows it reports and in the list file,
// with every request kept as an attempt.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <filesystem>

#include "collect_recorder.h"
#include "domain/pdf_name.h"
#include "engine/job.h"
#include "listfile/list_store.h"
#include "listfile/row_store.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

HarvestRow FoundAndSaved(int i) {
  const std::string doi = "10.1000/s" + std::to_string(i);
  HarvestRow row(doi);
  row.SetLink("https://files.example/s" + std::to_string(i) + ".pdf");
  row.SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接", .host = "127.0.0.1:1",
                  .requestedAt = std::chrono::system_clock::now() - 24h, .status = 200});
  row.SetFile({.kind = FileKind::kSaved, .reason = "已保存", .name = PdfFileName(doi),
               .url = Text(row.link())});
  row.SetAttempts(2);
  return row;
}

std::vector<HarvestRow> StoredRows(const std::string& path) {
  std::vector<HarvestRow> rows;
  StoreOpening opening = OpenStore(path);
  EXPECT_TRUE(opening.store) << opening.error;
  if (!opening.store) return rows;
  std::string error;
  EXPECT_TRUE(opening.store->ReadRows([&](const StoreRowView& row) { rows.push_back(RowFromStored(row)); }, &error))
      << error;
  return rows;
}

// 全部重新采集 with the proxy down: every request fails as the proxy's, and
// every row keeps its link and its saved PDF (shown, stored and counted as
// found), with the failure as its last attempt.
TEST(JobAnswersTest, AProxyOutageLeavesFoundRowsAndTheirFiles) {
  TempFolder folder;
  const std::string pdfFolder = folder.Path("pdf");
  // create_directories returns true only when it made the folder, so this also checks that the
  // temporary folder starts without a pdf subfolder.
  ASSERT_TRUE(std::filesystem::create_directories(pdfFolder));
  const std::string listPath = folder.Path(std::string(kListFileName));
  MirrorServer mirror({});
  constexpr int kRows = 3;
  HarvestList list;
  for (int i = 0; i < kRows; ++i) {
    list.rows.push_back(FoundAndSaved(i));
    // Each row gets a small PDF-shaped file under the name its saved outcome records, so the job
    // can find the earlier download still in the folder and count it in filesThere.
    ASSERT_EQ(WriteFileBytes(JoinPath(pdfFolder, list.rows.back().file().name), "%PDF-1.4\nsaved\n%%EOF\n"),
              Replaced::kYes);
  }
  std::vector<HarvestRow> reported;
  {
    ListStoreOpening opening = OpenListStore(listPath);
    ASSERT_TRUE(opening.store) << opening.error;
    std::vector<PlacedRow> rows;
    // Stored positions 0 to 2 match the list indexes, so the list file already holds the found
    // rows before the job starts and the job's results replace them in place.
    for (int i = 0; i < kRows; ++i) rows.push_back({.pos = i, .row = StoredFormOf(list.rows[static_cast<std::size_t>(i)])});
    std::string error;
    ASSERT_TRUE(opening.store->PutRows(std::move(rows), &error)) << error;

    PauseRecorder pauses;
    std::mutex mutex;
    // kFresh makes the job ask every page again, found rows included. The manual proxy points at
    // port 1 on the local host, and the test expects every request to end as a proxy error without
    // reaching the mirror.
    Job job({.mirrors = MirrorsOf({mirror.host()}),
             .download = true,
             .pdfFolder = pdfFolder,
             .holdAfter = 0,
             .mode = ResumeMode::kFresh,
             .proxy = {.mode = ProxyMode::kManual, .url = "http://127.0.0.1:1"}},
            {.rowDone =
                 [&](const RowDone& done) {
                   // rowDone runs on the job's own thread, so the mutex guards the vector this
                   // test thread reads later.
                   std::lock_guard lock(mutex);
                   reported.push_back(done.row);
                 }},
            {.clock = pauses.Clock()}, opening.store.get());
    std::vector<int> places;
    for (int i = 0; i < kRows; ++i) places.push_back(i);
    job.AddPlaces(list, places);
    // Close before Start tells the job no more rows will come, so Wait returns once the three
    // places are worked.
    job.Close();
    job.Start();
    const JobSummary summary = job.Wait();
    EXPECT_TRUE(summary.completed);
    const JobProgress progress = job.Progress();
    // The rows still count as found, and their files as there, because a failed request does not
    // replace a kept answer.
    EXPECT_EQ(progress.counts.found, kRows);
    EXPECT_EQ(progress.filesThere, kRows);
    EXPECT_TRUE(mirror.Requests().empty());
  }
  const std::vector<HarvestRow> stored = StoredRows(listPath);
  ASSERT_EQ(reported.size(), static_cast<std::size_t>(kRows));
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    const HarvestRow& before = list.rows[static_cast<std::size_t>(i)];
    for (const HarvestRow* row : std::vector<const HarvestRow*>{&reported[static_cast<std::size_t>(i)],
                                                                &stored[static_cast<std::size_t>(i)]}) {
      EXPECT_EQ(row->kind(), OutcomeKind::kFound);
      EXPECT_EQ(row->link(), before.link());
      // The request times are compared in milliseconds, so the time set a day back in
      // FoundAndSaved must come through unchanged.
      EXPECT_EQ(RequestedAtMs(row->outcome()), RequestedAtMs(before.outcome()));
      EXPECT_EQ(row->file().kind, FileKind::kSaved);
      EXPECT_EQ(row->file().name, before.file().name);
      EXPECT_TRUE(row->lastReason().starts_with("代理错误")) << row->lastReason();
      // This is the 2 attempts set in FoundAndSaved plus the one failed request of this run.
      EXPECT_EQ(row->attempts(), 3u);
    }
  }
  // The failed request is kept among the row's attempts, with its server.
  StoreOpening opening = OpenStore(listPath);
  ASSERT_TRUE(opening.store) << opening.error;
  std::vector<StoredAttempt> attempts;
  std::string error;
  // Only row 1's attempts are read, and the test expects exactly one stored attempt, the one this
  // run made. Its URL is the mirror host followed by the row's DOI.
  ASSERT_TRUE(opening.store->ReadAttempts(1, &attempts, &error)) << error;
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].stage, 0);
  EXPECT_EQ(attempts[0].server, mirror.host());
  EXPECT_EQ(attempts[0].outcome, static_cast<int>(OutcomeKind::kProxyError));
  EXPECT_EQ(attempts[0].url, "http://" + mirror.host() + "/10.1000/s1");
}

}  // namespace
