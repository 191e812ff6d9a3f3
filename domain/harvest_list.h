// The list of rows the harvest works on: DOIs and the links found for them.
//
// A plain value: no screen, no Qt. The window's table model holds one and
// presents it; the batch command and the collection run hold one of their
// own. Cells hold bytes and are never converted.
//
//   HarvestList list;
//   int row = InsertRow(list);           // 0
//   SetCellText(list, row, 0, "10.1000/182");
//   GetCellText(list, row, 0);           // "10.1000/182"
//   GetCellText(list, row, 1);           // ""
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/text.h"

#include "domain/harvest_row.h"

inline constexpr int kHarvestColumnCount = 2;

struct HarvestList {
  std::vector<HarvestRow> rows;
};

// Makes room for `more` rows after those there are, so that appending them
// moves no row: for a list whose length is known, or judged, before its
// rows come in batches. Only a hint: when the room cannot be had, nothing
// changes. ReserveRows(list, 1'000'000);
void ReserveRows(HarvestList& list, std::size_t more);

// An empty row array with room for `rows` rows, its memory already mapped
// (MapPagesNow): made on a thread with time to spare, it spares the thread
// that fills it the page faults, a few milliseconds a million rows, for a
// list restored or taken in. No room (capacity 0) when it cannot be had.
//   std::vector<HarvestRow> room = RoomForRows(1'000'000);   // intake thread
//   AdoptRoom(list, std::move(room));                         // list's thread
std::vector<HarvestRow> RoomForRows(std::size_t rows);
// Makes room the list's array when the list is empty and room holds more
// than the array does; otherwise makes room for as many rows after those
// there are, as ReserveRows does. Either way no row moves later until the
// room is full.
void AdoptRoom(HarvestList& list, std::vector<HarvestRow>&& room);

// Number of rows now in the list.
int GetRowCount(const HarvestList& list);

// Adds a row after the last one, both cells empty; returns its 0-based index.
int InsertRow(HarvestList& list);

// A copy of the cell's bytes; "" for a cell never set. row must be in
// [0, GetRowCount) and column 0 or 1; anything else gives "".
Text GetCellText(const HarvestList& list, int row, int column);

// The cell's bytes in place; "" outside the list, as GetCellText.
std::string_view CellText(const HarvestList& list, int row, int column);

// The cell holds text from now on. Out-of-range row or column: nothing
// happens, and the result is false.
bool SetCellText(HarvestList& list, int row, int column, std::string_view text);

// Appends one row per text of firstCells, in order, each text in column 0
// and column 1 empty; the texts are moved into the rows. Returns the index of
// the first new row (GetRowCount before the call). The storage grows
// geometrically, so many small appends stay linear.
// AppendRows(list, {"a", "b"}) adds two rows.
int AppendRows(HarvestList& list, TextList&& firstCells);

// Appends rows whole (their records included), in order, moved in; the
// same growth rule as AppendRows. Returns the index of the first.
int AppendWholeRows(HarvestList& list, std::vector<HarvestRow>&& rows);

// Removes the rows at these 0-based indexes, which must be ascending and
// inside the list; the others keep their order. Linear in the list's size.
// RemoveRows(list, {0, 2}) on rows a, b, c, d leaves b, d.
void RemoveRows(HarvestList& list, const std::vector<int>& ascendingRows);

// The rows whose DOI (DoiOfLine, domain/doi.h) is the same as an earlier
// row's (SameDoi: letter case ignored), ascending: removing them keeps the
// first row of each DOI in its place, with its link. A row without a DOI (a
// blank line, a comment) repeats nothing, however often its text comes.
// Rows "10.1000/a", "doi:10.1000/A", "#", "#", " 10.1000/a" give {1, 4}.
std::vector<int> RepeatedRows(const HarvestList& list);
