// What a job does for a row, decided from the row's stage as the list keeps
// it: not asked, page answered (with its outcome), file done (with its
// outcome).
//
//   RowPlan plan = PlanRow(row, {.mode = ResumeMode::kContinue, .download = true});
//   if (plan.askPage) ...;   // else plan.kept says why the page's answer stands
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/harvest_list.h"

// How a job treats rows that already have a result.
enum class ResumeMode : std::uint8_t {
  // Definite page outcomes stand (a link, no button, an invalid link, HTTP
  // 404 or 410); passing ones (network error, limit, human check, other HTTP
  // errors, a page too large, a stop) and rows not asked are asked again.
  kContinue,
  // As kContinue, but "no button" and 404/410 are asked again too.
  kRetryAll,
  // Every row's page is asked again.
  kFresh,
};

// Why a row's page is not asked again.
enum class KeptReason : std::uint8_t { kNone, kFound, kNoButton, kBadLink, kGone };

struct PlanOptions {
  ResumeMode mode = ResumeMode::kContinue;
  bool download = false;
  // false: no page is asked (a job that only fetches the files of the links
  // rows have); every row with a link wants its file.
  bool pages = true;
};

struct RowPlan {
  bool askPage = false;
  KeptReason kept = KeptReason::kNone;  // when not askPage
  // The row's file is to be fetched once its page has given a link (a kept
  // link included). A file kept as saved is looked at first: one that still
  // begins with %PDF- is not fetched again (FileStands).
  bool wantsFile = false;
};

// The plan for one row. Pure: the same row and options give the same plan.
// A row whose page gave 404 Not Found, under kContinue: {askPage: false,
// kept: kGone, wantsFile: false}.
RowPlan PlanRow(const HarvestRow& row, const PlanOptions& options);

// Whether a job would ask row's page: its line holds a DOI (DoiOfLine) and
// it has no answer a resumed job keeps (PlanRow under kContinue).
// WouldAsk(HarvestRow("10.1000/x")) == true; WouldAsk(HarvestRow("# notes")) == false.
bool WouldAsk(const HarvestRow& row);
// How many of rows WouldAsk: the rows a job on them would request.
std::int64_t RowsToAsk(std::span<const HarvestRow> rows);

// Whether the row's kept file outcome says its file was saved (kSaved or
// kExists): then the file is only looked at, not fetched.
bool FileStands(const HarvestRow& row);

// The outcome of a page that stands under every mode but kFresh.
KeptReason DefiniteReason(const HarvestRow& row);

// "找到链接", "页面无下载按钮", "页面链接无效", "HTTP 404/410": the reason as the
// batch command tells how many rows were kept.
std::string_view KeptReasonText(KeptReason reason);
