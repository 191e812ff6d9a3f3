// A list file read back as it stands: from a store the test holds, or
// through a store of the test's own once the program (or the store under
// test) has closed the file.
//
//   const auto rows = StoredRows(folder.Path("doi-harvest.sqlite3"), &error);
//   ASSERT_TRUE(rows) << error;
//   EXPECT_EQ((*rows)[1].result.link, "https://files.example/b.pdf");
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

// Every column of a stored row, owned.
inline StoreRow OwnedRow(const StoreRowView& view) {
  return {.doi = std::string(view.doi),
          .result = {.link = std::string(view.link),
                     .outcome = view.outcome,
                     .reason = std::string(view.reason),
                     .host = std::string(view.host),
                     .timeMs = view.timeMs,
                     .pageUrl = std::string(view.pageUrl),
                     .finalUrl = std::string(view.finalUrl),
                     .httpStatus = view.httpStatus},
          .file = {.outcome = view.fileOutcome,
                   .reason = std::string(view.fileReason),
                   .name = std::string(view.fileName),
                   .url = std::string(view.fileUrl)},
          .tries = {.count = view.attempts, .lastReason = std::string(view.lastReason), .lastTimeMs = view.lastTimeMs},
          .source = std::string(view.source)};
}

// Every row of store, in order; nullopt (*error says why) when the file
// cannot be read whole.
inline std::optional<std::vector<StoreRow>> StoredRows(const Store& store, std::string* error = nullptr) {
  std::vector<StoreRow> rows;
  if (!store.ReadRows([&rows](const StoreRowView& row) { rows.push_back(OwnedRow(row)); }, error)) return std::nullopt;
  return rows;
}

// The same for the file at path, opened for the read alone.
inline std::optional<std::vector<StoreRow>> StoredRows(const std::string& path, std::string* error = nullptr) {
  StoreOpening opening = OpenStore(path);
  if (!opening.store) {
    if (error) *error = opening.error;
    return std::nullopt;
  }
  return StoredRows(*opening.store, error);
}
