/*
 * Ranks page answers and takes them into a HarvestRow so that the row keeps its best answer.
 * RankOf maps an outcome kind and HTTP status to a rank, and RankOfRow ranks what the row already
 * holds. TakePageAnswer compares the two to decide whether the new answer becomes the row's result
 * or is kept only as its last attempt. PageAttempt and FileAttempt copy an outcome into an Attempt
 * record. RowDescription and LastAttemptDescription build the row's shown note from its reason,
 * host, last attempt and MoreDoisNote.
 */
#include "domain/answer.h"

#include <ctime>

#include "domain/doi.h"

// The switch has no default: kNotVisited, and any value not listed, falls through to the kNotAsked
// return below.
AnswerRank RankOf(OutcomeKind kind, int status) {
  switch (kind) {
    case OutcomeKind::kFound:
      return AnswerRank::kFound;
    case OutcomeKind::kNoButton:
    case OutcomeKind::kBadLink:
    case OutcomeKind::kNotDoi:
      return AnswerRank::kDefinite;
    case OutcomeKind::kHttpError:
      // Only 404 and 410 are a definite no; 503, for example, ranks as passing.
      return status == 404 || status == 410 ? AnswerRank::kDefinite : AnswerRank::kPassing;
    case OutcomeKind::kHumanCheck:
    case OutcomeKind::kLimited:
    case OutcomeKind::kNetworkError:
    case OutcomeKind::kTooLarge:
    case OutcomeKind::kStopped:
    case OutcomeKind::kProxyError:
      return AnswerRank::kPassing;
    case OutcomeKind::kNotVisited:
      break;
  }
  return AnswerRank::kNotAsked;
}

AnswerRank RankOfRow(const HarvestRow& row) {
  // A link a row holds is a result, however it came (a list of an earlier
  // version kept links without an outcome).
  if (HasLink(row)) return AnswerRank::kFound;
  // With no link held, a kFound outcome ranks as not asked, so any new answer can replace it.
  if (row.kind() == OutcomeKind::kFound) return AnswerRank::kNotAsked;
  return RankOf(row.kind(), row.status());
}

Attempt PageAttempt(const RowOutcome& outcome) {
  return {.stage = Attempt::Stage::kPage,
          .at = outcome.requestedAt,
          .server = outcome.host,
          .url = outcome.pageUrl,
          .status = outcome.status,
          .kind = static_cast<int>(outcome.kind),
          .reason = outcome.reason};
}

Attempt FileAttempt(const FileOutcome& outcome, std::string_view server, std::chrono::system_clock::time_point at) {
  return {.stage = Attempt::Stage::kFile,
          .at = at,
          .server = Text(server),
          .url = outcome.url,
          .status = outcome.status,
          .kind = static_cast<int>(outcome.kind),
          .reason = outcome.reason};
}

bool TakePageAnswer(HarvestRow& row, std::string_view link, const RowOutcome& outcome, int requests) {
  // Negative request counts add nothing. For example, 3 attempts plus 1 request gives 4, and an
  // answer reused from another row (0 requests) leaves 3.
  const std::uint32_t attempts = row.attempts() + static_cast<std::uint32_t>(std::max(requests, 0));
  // A found outcome that came without a link is ranked not asked, matching how RankOfRow ranks
  // such a row.
  const AnswerRank answer = outcome.kind == OutcomeKind::kFound && link.empty() ? AnswerRank::kNotAsked
                                                                                 : RankOf(outcome.kind, outcome.status);
  // The >= lets an equal rank replace the result: a passing row takes a later passing failure. A
  // fresh row ranks kNotAsked, so it takes any answer.
  const bool better = answer >= RankOfRow(row);
  if (better) {
    // A row holding a link ranks kFound, so only another found answer gets here for it. Any other
    // answer reaching here clears the link, keeping link and outcome consistent.
    row.SetLink(outcome.kind == OutcomeKind::kFound ? link : std::string_view());
    row.SetOutcome(outcome);
    // An empty last attempt means the result came from the latest request, so
    // LastAttemptDescription returns "".
    row.SetLastAttempt({}, {});
  } else {
    // A lower-ranked answer leaves the result untouched and records only its reason and request
    // time.
    row.SetLastAttempt(outcome.reason, outcome.requestedAt);
  }
  row.SetAttempts(attempts);
  return better;
}

namespace {

// "12:03", or "12-13 12:03" when at is not on now's day (local time).
Text ShortLocalTime(std::chrono::system_clock::time_point at, std::chrono::system_clock::time_point now) {
  const std::time_t when = std::chrono::system_clock::to_time_t(at);
  const std::time_t today = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  std::tm nowLocal{};
  // If either time cannot be converted to local time, the description's time part is empty.
  if (localtime_r(&when, &local) == nullptr || localtime_r(&today, &nowLocal) == nullptr) return {};
  // Same day means same local year and day of the year.
  const bool sameDay = local.tm_year == nowLocal.tm_year && local.tm_yday == nowLocal.tm_yday;
  char text[32] = {};
  // strftime returns the count of bytes written, which is 0 if the text did not fit; 32 bytes
  // holds both formats.
  const std::size_t n = std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%m-%d %H:%M", &local);
  return Text(text, n);
}

}  // namespace

Text LastAttemptDescription(const HarvestRow& row, std::chrono::system_clock::time_point now) {
  // Empty whenever TakePageAnswer last made the answer the row's result.
  if (row.lastReason().empty()) return {};
  return ConcatTexts(row.lastReason(), "（", ShortLocalTime(row.lastAt(), now), "）");
}

Text RowDescription(const HarvestRow& row, std::chrono::system_clock::time_point now) {
  Text text;
  // A row never visited has no reason part, so its note may hold only the later parts or be "".
  if (row.kind() != OutcomeKind::kNotVisited) {
    text = row.host().empty() ? Text(row.reason()) : ConcatTexts(row.reason(), "（", row.host(), "）");
  }
  const auto add = [&text](std::string_view part) {
    // Non-empty parts are joined with "；"; empty parts are skipped, so no separator ever leads or
    // doubles.
    if (!part.empty()) text = text.empty() ? Text(part) : ConcatTexts(text, "；", part);
  };
  if (const Text last = LastAttemptDescription(row, now); !last.empty()) add(ConcatTexts("最近一次：", last));
  add(MoreDoisNote(row.doi()));
  return text;
}
