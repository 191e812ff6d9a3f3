#include "store/row_columns.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <iterator>

namespace {

// The row's columns in the order every statement names them; a file of an
// older schema read without being brought up to date gives each column it
// lacks as empty (the first version it has is the second field).
struct Column {
  const char* name;
  int since;
  const char* empty;
};
constexpr Column kRowColumns[] = {
    {"doi", 1, "x''"},        {"link", 1, "x''"},      {"outcome", 1, "0"},      {"reason", 1, "x''"},
    {"host", 1, "x''"},       {"time_ms", 1, "0"},     {"page_url", 2, "x''"},   {"final_url", 3, "x''"},
    {"http_status", 3, "0"},  {"file_url", 3, "x''"},  {"file_name", 2, "x''"},  {"file_outcome", 2, "0"},
    {"file_reason", 2, "x''"}, {"attempts", 4, "0"},    {"last_reason", 4, "x''"}, {"last_time_ms", 4, "0"},
    {"source", 5, "x''"},
};
constexpr int kRowColumnCount = static_cast<int>(std::size(kRowColumns));

}  // namespace

std::string RowColumns(int version) {
  std::string list;
  for (const Column& column : kRowColumns) {
    if (!list.empty()) list += ", ";
    list += version >= column.since ? column.name : column.empty;
  }
  return list;
}

std::string InsertRowSql() {
  std::string sql = "INSERT OR REPLACE INTO rows (pos, " + RowColumns(kStoreSchemaVersion) + ") VALUES (?";
  for (int i = 0; i < kRowColumnCount; ++i) sql += ", ?";
  return sql + ")";
}

// A blob bound as a blob even when empty: a null pointer would bind NULL.
void BindBytes(SQLite::Statement& statement, int index, std::string_view bytes) {
  static const char kNothing = 0;
  statement.bindNoCopy(index, bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()));
}

// Column::getString reads a column as a blob: its length, NULs included.
std::string ColumnBytes(const SQLite::Statement& statement, int column) {
  return statement.getColumn(column).getString();
}

// The one binding of a row's columns, from parameter first on, in
// kRowColumns order.
void BindRow(SQLite::Statement& statement, int first, const StoreRowView& row) {
  int i = first;
  BindBytes(statement, i++, row.doi);
  BindBytes(statement, i++, row.link);
  statement.bind(i++, row.outcome);
  BindBytes(statement, i++, row.reason);
  BindBytes(statement, i++, row.host);
  statement.bind(i++, row.timeMs);
  BindBytes(statement, i++, row.pageUrl);
  BindBytes(statement, i++, row.finalUrl);
  statement.bind(i++, row.httpStatus);
  BindBytes(statement, i++, row.fileUrl);
  BindBytes(statement, i++, row.fileName);
  statement.bind(i++, row.fileOutcome);
  BindBytes(statement, i++, row.fileReason);
  statement.bind(i++, row.attempts);
  BindBytes(statement, i++, row.lastReason);
  statement.bind(i++, row.lastTimeMs);
  BindBytes(statement, i++, row.source);
}

StoreRowView ViewOf(const StoreRow& row) {
  return {.doi = row.doi,
          .link = row.result.link,
          .outcome = row.result.outcome,
          .reason = row.result.reason,
          .host = row.result.host,
          .timeMs = row.result.timeMs,
          .pageUrl = row.result.pageUrl,
          .finalUrl = row.result.finalUrl,
          .httpStatus = row.result.httpStatus,
          .fileUrl = row.file.url,
          .fileName = row.file.name,
          .fileOutcome = row.file.outcome,
          .fileReason = row.file.reason,
          .attempts = row.tries.count,
          .lastReason = row.tries.lastReason,
          .lastTimeMs = row.tries.lastTimeMs,
          .source = row.source};
}
