/*
 * Wraps a raw SQLite prepared statement for reading rows. The constructor prepares it once, Step
 * and Bind turn SQLite result codes into SQLite::Exception, and the column readers take values
 * straight from the current row without building objects. ReadRow reads the fields in the same
 * order BindRow binds them, so the two must change together.
 */
#include "store/row_statement.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

RowStatement::RowStatement(sqlite3* db, const std::string& sql) : db_(db) {
  // Passing -1 makes SQLite read the text up to its terminating NUL. SQLITE_PREPARE_PERSISTENT
  // tells SQLite the statement will be kept and reused many times.
  const int result = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
  if (result != SQLITE_OK) {
    // A throwing constructor means the destructor never runs, so this is the only release.
    // Finalizing a null handle does nothing in SQLite.
    sqlite3_finalize(statement_);
    throw SQLite::Exception(db, result);
  }
}

RowStatement::~RowStatement() { sqlite3_finalize(statement_); }

bool RowStatement::Step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  throw SQLite::Exception(db_, result);
}

void RowStatement::Reset() { sqlite3_reset(statement_); }

void RowStatement::Bind(int index, std::int64_t value) {
  const int result = sqlite3_bind_int64(statement_, index, value);
  if (result != SQLITE_OK) throw SQLite::Exception(db_, result);
}

// The blob first, then its length: the order SQLite asks for.
std::string_view RowStatement::Bytes(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
  // An empty blob or a NULL column gives a null pointer, which becomes an empty view.
  return data != nullptr ? std::string_view(data, size) : std::string_view();
}

std::int64_t RowStatement::Int64(int column) const { return sqlite3_column_int64(statement_, column); }

int RowStatement::Int(int column) const { return sqlite3_column_int(statement_, column); }

// i advances once per field, so the order of these lines fixes which column each field reads. A
// NULL numeric column reads as 0.
StoreRowView ReadRow(const RowStatement& statement, int first) {
  int i = first;
  StoreRowView row;
  row.doi = statement.Bytes(i++);
  row.link = statement.Bytes(i++);
  row.outcome = statement.Int(i++);
  row.reason = statement.Bytes(i++);
  row.host = statement.Bytes(i++);
  row.timeMs = statement.Int64(i++);
  row.pageUrl = statement.Bytes(i++);
  row.finalUrl = statement.Bytes(i++);
  row.httpStatus = statement.Int(i++);
  row.fileUrl = statement.Bytes(i++);
  row.fileName = statement.Bytes(i++);
  row.fileOutcome = statement.Int(i++);
  row.fileReason = statement.Bytes(i++);
  row.attempts = statement.Int(i++);
  row.lastReason = statement.Bytes(i++);
  row.lastTimeMs = statement.Int64(i++);
  row.source = statement.Bytes(i++);
  return row;
}
