// A statement that reads rows, held as SQLite's own handle, and the one
// reading of a row's columns from it. For store.cpp alone.
//
// A list of a million rows is read whole at every start and every resume;
// reading each column through SQLiteCpp makes an object per column (a
// shared pointer copied and dropped each time), about a fifth of that
// read. Here a column is two calls into SQLite and nothing else.
//
//   RowStatement scan(db, "SELECT pos, doi, ... FROM rows WHERE pos >= ?");
//   scan.Bind(1, first);
//   while (scan.Step()) Use(ReadRow(scan, 1));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/store.h"

struct sqlite3;
struct sqlite3_stmt;

class RowStatement {
 public:
  // Prepared once, kept for many uses; throws SQLite::Exception when SQLite
  // refuses the text, as SQLite::Statement does.
  RowStatement(sqlite3* db, const std::string& sql);
  ~RowStatement();
  RowStatement(const RowStatement&) = delete;
  RowStatement& operator=(const RowStatement&) = delete;

  // true on a row, false past the last; throws SQLite::Exception on a
  // failure, with SQLite's code.
  bool Step();
  // Ready to run again from the start, its bindings kept; ends the read it
  // holds open. A failure here is the last step's, already thrown.
  void Reset();
  void Bind(int index, std::int64_t value);

  std::string_view Bytes(int column) const;
  std::int64_t Int64(int column) const;
  int Int(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// The row's columns in kRowColumns order, from column first on, as views
// into the statement's row: good until it steps or resets.
StoreRowView ReadRow(const RowStatement& statement, int first);
