/*
 * Decides for each row whether its page is asked again and whether its file is wanted, from the
 * row's kept outcome and the resume mode. WouldAsk and RowsToAsk apply the kContinue plan to count
 * requests.
 */
#include "engine/plan.h"

#include <algorithm>

#include "engine/collect.h"
#include "domain/doi.h"

KeptReason DefiniteReason(const HarvestRow& row) {
  switch (row.kind()) {
    case OutcomeKind::kFound: {
      // A found row without its link (a damaged file) has nothing to stand on.
      return CellHoldsLink(row.link()) ? KeptReason::kFound : KeptReason::kNone;
    }
    case OutcomeKind::kNoButton:
      return KeptReason::kNoButton;
    case OutcomeKind::kBadLink:
      return KeptReason::kBadLink;
    case OutcomeKind::kHttpError:
      // Only 404 and 410 count as gone; any other HTTP status is asked again.
      return row.status() == 404 || row.status() == 410 ? KeptReason::kGone : KeptReason::kNone;
    case OutcomeKind::kNotVisited:
    case OutcomeKind::kHumanCheck:
    case OutcomeKind::kLimited:
    case OutcomeKind::kNetworkError:
    case OutcomeKind::kTooLarge:
    case OutcomeKind::kStopped:
    case OutcomeKind::kNotDoi:
    case OutcomeKind::kProxyError:
      break;
  }
  return KeptReason::kNone;
}

RowPlan PlanRow(const HarvestRow& row, const PlanOptions& options) {
  RowPlan plan;
  if (!options.pages) {
    plan.wantsFile = options.download && CellHoldsLink(row.link());
    return plan;
  }
  // Under kRetryAll a kNoButton or kGone row is asked again, while a kFound or kBadLink row still
  // stands. A found row with a link keeps askPage false and wants its file when download is set.
  KeptReason kept = options.mode == ResumeMode::kFresh ? KeptReason::kNone : DefiniteReason(row);
  if (options.mode == ResumeMode::kRetryAll && (kept == KeptReason::kNoButton || kept == KeptReason::kGone)) {
    kept = KeptReason::kNone;
  }
  plan.askPage = kept == KeptReason::kNone;
  plan.kept = kept;
  // A page asked may give a link; a kept one has it, or never will.
  plan.wantsFile = options.download && (plan.askPage || kept == KeptReason::kFound);
  return plan;
}

bool WouldAsk(const HarvestRow& row) {
  // A line without a DOI is never asked, whatever its outcome.
  return HoldsDoi(row.doi()) && PlanRow(row, {.mode = ResumeMode::kContinue}).askPage;
}

std::int64_t RowsToAsk(std::span<const HarvestRow> rows) { return std::count_if(rows.begin(), rows.end(), WouldAsk); }

bool FileStands(const HarvestRow& row) { return FileIsThere(row.file().kind); }

std::string_view KeptReasonText(KeptReason reason) {
  switch (reason) {
    case KeptReason::kFound:
      return "找到链接";
    case KeptReason::kNoButton:
      return "页面无下载按钮";
    case KeptReason::kBadLink:
      return "页面链接无效";
    case KeptReason::kGone:
      return "HTTP 404/410";
    case KeptReason::kNone:
      break;
  }
  // kNone has no text: an empty view.
  return "";
}
