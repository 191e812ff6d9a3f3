/*
 * Translates between a harvest row or attempt and the store's flat column structs, in both
 * directions. StoredFormOf spreads a row's page outcome, file outcome, tries and source over a
 * StoreRow. RowFromStored reads them back, and a row whose columns all hold their empty values
 * gets only its DOI and source. Times cross as whole milliseconds since the system clock's epoch,
 * through the two helpers below.
 */
#include "listfile/row_store.h"

#include <algorithm>
#include <chrono>

namespace {

// duration_cast truncates, so anything finer than a millisecond is dropped and
// TimeOfMs(MsSinceEpoch(t)) gives t cut to whole milliseconds.
std::int64_t MsSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point TimeOfMs(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

StoreRow StoredFormOf(const HarvestRow& row) {
  const RowOutcome outcome = row.outcome();
  const FileOutcome& file = row.file();
  // With no last reason the last time is stored as 0 rather than whatever lastAt holds, so an
  // untried row stores no timestamp.
  return {.doi = row.doi(),
          .result = {.link = Text(row.link()),
                     .outcome = static_cast<int>(outcome.kind),
                     .reason = outcome.reason,
                     .host = outcome.host,
                     .timeMs = RequestedAtMs(outcome),
                     .pageUrl = outcome.pageUrl,
                     .finalUrl = outcome.finalUrl,
                     .httpStatus = outcome.status},
          .file = {.outcome = static_cast<int>(file.kind), .reason = file.reason, .name = file.name, .url = file.url},
          .tries = {.count = static_cast<int>(row.attempts()),
                    .lastReason = Text(row.lastReason()),
                    .lastTimeMs = row.lastReason().empty() ? 0 : MsSinceEpoch(row.lastAt())},
          .source = Text(row.source())};
}

HarvestRow RowFromStored(const StoreRowView& stored) {
  HarvestRow row{Text(stored.doi)};
  const OutcomeKind kind = OutcomeKindFromStored(stored.outcome);
  const FileKind fileKind = FileKindFromStored(stored.fileOutcome);
  // Every column but the DOI, the source and lastTimeMs is checked for its empty or zero value.
  // Attempts must be exactly 0, so a negative count still gets a record.
  const bool nothing = stored.link.empty() && kind == OutcomeKind::kNotVisited && stored.reason.empty() &&
                       stored.host.empty() && stored.timeMs == 0 && stored.pageUrl.empty() &&
                       stored.finalUrl.empty() && stored.httpStatus == 0 && fileKind == FileKind::kNone &&
                       stored.fileReason.empty() && stored.fileName.empty() && stored.fileUrl.empty() &&
                       stored.attempts == 0 && stored.lastReason.empty();
  if (nothing) {
    row.SetSource(stored.source);
    return row;
  }
  // Attempts are clamped at 0 before the unsigned cast: a stored -3 becomes 0 instead of wrapping
  // to 4294967293.
  row.SetRecord({.link = stored.link,
                 .kind = kind,
                 .reason = stored.reason,
                 .host = stored.host,
                 .requestedAt = TimeOfMs(stored.timeMs),
                 .pageUrl = stored.pageUrl,
                 .finalUrl = stored.finalUrl,
                 .status = stored.httpStatus,
                 .attempts = static_cast<std::uint32_t>(std::max(stored.attempts, 0)),
                 .lastReason = stored.lastReason,
                 .lastAt = TimeOfMs(stored.lastTimeMs)},
                {.kind = fileKind,
                 .reason = Text(stored.fileReason),
                 .name = Text(stored.fileName),
                 .url = Text(stored.fileUrl)});
  row.SetSource(stored.source);
  return row;
}

// Only the kind and reason of the found outcome are copied; the other StoredResult fields keep
// their defaults.
StoredResult FoundEarlierResult() {
  const RowOutcome found = FoundEarlier("", 0);
  return {.outcome = static_cast<int>(found.kind), .reason = found.reason};
}

StoredAttempt StoredFormOf(const Attempt& attempt) {
  return {.stage = static_cast<int>(attempt.stage),
          .timeMs = MsSinceEpoch(attempt.at),
          .server = attempt.server,
          .url = attempt.url,
          .httpStatus = attempt.status,
          .outcome = attempt.kind,
          .reason = attempt.reason};
}

Attempt AttemptFromStored(const StoredAttempt& stored) {
  // Only stage 1 reads as the file stage; 0 and any other value read as the page stage.
  return {.stage = stored.stage == 1 ? Attempt::Stage::kFile : Attempt::Stage::kPage,
          .at = TimeOfMs(stored.timeMs),
          .server = Text(stored.server),
          .url = Text(stored.url),
          .status = stored.httpStatus,
          .kind = stored.outcome,
          .reason = Text(stored.reason)};
}
