#include "listfile/row_store.h"

#include <chrono>

#include "runtime/fetching_status.h"

StoreRow StoredFormOf(const HarvestRow& row) {
  const RowOutcome outcome = row.outcome();
  const FileOutcome& file = row.file();
  const std::string_view link = row.link();
  return {.doi = row.doi(),
          .result = {.link = Text(link == kFetchingStatus ? std::string_view() : link),
                     .outcome = static_cast<int>(outcome.kind),
                     .reason = outcome.reason,
                     .host = outcome.host,
                     .timeMs = RequestedAtMs(outcome),
                     .pageUrl = outcome.pageUrl,
                     .finalUrl = outcome.finalUrl,
                     .httpStatus = outcome.status},
          .file = {.outcome = static_cast<int>(file.kind), .reason = file.reason, .name = file.name, .url = file.url}};
}

HarvestRow RowFromStored(const StoreRowView& stored) {
  HarvestRow row{Text(stored.doi)};
  const OutcomeKind kind = OutcomeKindFromStored(stored.outcome);
  const FileKind fileKind = FileKindFromStored(stored.fileOutcome);
  const bool nothing = stored.link.empty() && kind == OutcomeKind::kNotVisited && stored.reason.empty() &&
                       stored.host.empty() && stored.timeMs == 0 && stored.pageUrl.empty() &&
                       stored.finalUrl.empty() && stored.httpStatus == 0 && fileKind == FileKind::kNone &&
                       stored.fileReason.empty() && stored.fileName.empty() && stored.fileUrl.empty();
  if (nothing) return row;
  row.SetRecord({.link = stored.link,
                 .kind = kind,
                 .reason = stored.reason,
                 .host = stored.host,
                 .requestedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(stored.timeMs)),
                 .pageUrl = stored.pageUrl,
                 .finalUrl = stored.finalUrl,
                 .status = stored.httpStatus},
                {.kind = fileKind,
                 .reason = Text(stored.fileReason),
                 .name = Text(stored.fileName),
                 .url = Text(stored.fileUrl)});
  return row;
}

StoredResult FoundEarlierResult() {
  const RowOutcome found = FoundEarlier("", 0);
  return {.outcome = static_cast<int>(found.kind), .reason = found.reason};
}
