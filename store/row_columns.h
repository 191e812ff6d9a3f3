// The row's columns as every statement of the store names and binds them, in
// one order, for each schema version. For store's own files.
//
//   SQLite::Statement put(db, InsertRowSql());
//   put.bind(1, pos);
//   BindRow(put, 2, row);
//   SQLite::Statement scan(db, "SELECT " + RowColumns(3) + " FROM rows");   // a version 3 file: newer columns empty
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace SQLite {
class Statement;
}

// The columns of a row, comma-separated, as a file of schema version reads
// them: a column newer than the file reads as empty.
std::string RowColumns(int version);
// "INSERT OR REPLACE INTO rows (pos, COLUMNS) VALUES (?, …)" for this version.
std::string InsertRowSql();
// A blob bound as a blob even when empty.
void BindBytes(SQLite::Statement& statement, int index, std::string_view bytes);
// A column read as bytes, NULs included.
std::string ColumnBytes(const SQLite::Statement& statement, int column);
// The row's columns bound from parameter first on, in RowColumns order.
void BindRow(SQLite::Statement& statement, int first, const StoreRowView& row);
