// Where a job stands: counts, the file under way and the time left by the
// pacing rule, for the window's status bar and the batch command's output.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "domain/outcome.h"
#include "engine/plan.h"
#include "runtime/text.h"

// Rows per outcome group (GroupOf), as the status bar and the batch
// summary count them.
struct OutcomeCounts {
  int found = 0;
  int noButton = 0;
  int errors = 0;
  int limited = 0;  // limits and human checks
  int notDoi = 0;   // rows whose line holds no DOI
  // Told apart inside the groups above, for the window's counts.
  int humanChecks = 0;    // of limited
  int networkErrors = 0;  // of errors: network and proxy errors
  void Add(OutcomeKind kind);
};
// "找到 m，无按钮 a，错误 b，人机验证 h，限流 c" (a human check is no limit, so
// c leaves them out), then "，不是 DOI k" when k > 0.
Text FormatCounts(const OutcomeCounts& counts);

struct JobProgress {
  using Clock = std::chrono::steady_clock;
  Clock::time_point started = Clock::now();
  std::int64_t rows = 0;        // rows added so far
  bool allAdded = false;        // no more rows come
  std::int64_t done = 0;        // rows worked, kept ones included
  std::int64_t toAsk = 0;       // rows whose page is still to be asked
  std::int64_t toAskNoDoi = 0;  // of those, rows whose line holds no DOI: no request, no wait
  std::int64_t asked = 0;       // rows whose page was asked (or taken from the same DOI's), or
                                // that hold no DOI (counts.notDoi of them)
  std::int64_t sameAs = 0;      // of those, rows given an earlier row's answer for the same DOI
  OutcomeCounts counts = {};    // of the pages asked
  // Rows whose page's answer stood, by KeptReason.
  std::array<std::int64_t, 5> kept = {};
  bool download = false;
  std::int64_t filesSaved = 0;
  std::int64_t filesThere = 0;   // in the folder already
  std::int64_t filesFailed = 0;
  std::int64_t filesToGet = 0;   // kept links whose file is still to be got
  // Files fetched from the server of the page that linked them, and from
  // another one: only the first wait for the mirror's turn.
  std::int64_t filesOnPageServer = 0;
  std::int64_t filesElsewhere = 0;
  // The file under way: its name, bytes so far, since when.
  bool fileUnderWay = false;
  Text fileName = {};
  std::uint64_t fileBytes = 0;
  Clock::time_point fileStarted = {};

  // Pages that were requested: rows asked, less those without a DOI and
  // those given the same DOI's earlier answer.
  std::int64_t Requested() const { return asked - counts.notDoi - sameAs; }
  std::int64_t KeptTotal() const;
};

// Rows whose page has its answer (asked, kept from before, or worked whole):
// the one row count the window and the terminal show during a job.
std::int64_t RowsAnswered(const JobProgress& progress);

// How far a job is, in steps that only grow: one per row for its page (asked,
// or its answer kept) and, with the download, one more for its file, done
// once the row is. done reaches total when the job has worked every row.
//   StepsOf(p) == JobSteps{.done = 3, .total = 10}   // 5 rows, download, 2 pages and 1 row done
struct JobSteps {
  std::int64_t done = 0;
  std::int64_t total = 0;
};
JobSteps StepsOf(const JobProgress& progress);

// The time the rest of the job takes by the pacing rule: one gap for every
// page still to be asked, and one for every file expected on a page's own
// server (files elsewhere are fetched during the mirror's gap); the last
// gap is the pause that ends the job.
std::chrono::seconds TimeLeft(const JobProgress& progress);
// The same for a job not started: rows to ask, with or without their files.
// EstimateJobTime(29, false) == 232 s.
std::chrono::seconds EstimateJobTime(std::int64_t rowsToAsk, bool download);

// "H:MM:SS" from an hour on, else "M:SS". FormatDuration(3725s) == "1:02:05".
Text FormatDuration(std::chrono::seconds d);
