/*
 * Stores and lists the (path, sha256) pairs of the imports table for Store: RememberImport writes
 * one pair through TransactCall, which turns a failure into *error, and ReadImports reads every
 * pair back sorted by path.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/store.h"
#include "store/store_file.h"

bool Store::RememberImport(std::string_view path, std::string_view sha256, std::string* error) {
  return TransactCall(
      [&] {
        SQLite::Statement put(*db_, "INSERT OR REPLACE INTO imports (path, sha256) VALUES (?, ?)");
        // Bound with its explicit size, because a string_view need not end in a NUL.
        put.bind(1, path.data(), static_cast<int>(path.size()));
        put.bind(2, sha256.data(), static_cast<int>(sha256.size()));
        put.exec();
      },
      error);
}

bool Store::ReadImports(std::vector<StoredImport>* imports, std::string* error) const {
  imports->clear();
  // A file of an older schema, read as it is, imported nothing.
  if (schemaVersion_ < 5) return true;
  try {
    SQLite::Statement select(*db_, "SELECT path, sha256 FROM imports ORDER BY path");
    while (select.executeStep()) {
      imports->push_back({.path = select.getColumn(0).getString(), .sha256 = select.getColumn(1).getString()});
    }
  } catch (const std::exception& e) {
    if (error) *error = SqliteReason(e, db_.get());
    return false;
  }
  if (error) error->clear();
  return true;
}
