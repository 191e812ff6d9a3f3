// The report list: rows of two byte-string cells, kept in a Qt table model.
//
// The rows are plain structs in a vector and work without a screen; a view
// (see window.h) only presents them. Cells hold bytes and are never
// converted; the view decodes them as UTF-8 for display, invalid bytes shown
// as replacement characters.
//
//   ListModel list("DOI", "下载链接");
//   int row = InsertRow(list);           // 0
//   SetCellText(list, row, 0, "10.1000/182");
//   GetCellText(list, row, 0);           // "10.1000/182"
//   GetCellText(list, row, 1);           // ""
#pragma once

#include <string_view>
#include <vector>

#include <QAbstractTableModel>

#include "runtime/text.h"

// One row of the list: column 0 and column 1.
struct HarvestRow {
  Text doi;
  Text link;
};

class ListModel final : public QAbstractTableModel {
 public:
  static constexpr int kColumnCount = 2;

  // title0 and title1 are the column titles, UTF-8.
  ListModel(std::string_view title0, std::string_view title1, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  const std::vector<HarvestRow>& rows() const { return rows_; }

  // Appends rows, one per text, the text in column 0 and column 1 empty, in
  // one insertion (a single rowsInserted for all of them). Returns the index
  // of the first new row; an empty firstCells adds nothing.
  int AppendRows(TextList&& firstCells);
  // Sets one cell and tells the views; row and column must be valid.
  void SetCell(int row, int column, std::string_view text);

 private:
  std::vector<HarvestRow> rows_;
  QString titles_[kColumnCount];
};

// Number of rows now in the list.
int GetRowCount(const ListModel& list);

// Adds a row after the last one, both cells empty; returns its 0-based index.
int InsertRow(ListModel& list);

// A copy of the cell's bytes; "" for a cell never set. row must be in
// [0, GetRowCount) and column 0 or 1; anything else gives "".
Text GetCellText(const ListModel& list, int row, int column);

// The cell holds and shows text from now on. Out-of-range row or column:
// nothing happens.
void SetCellText(ListModel& list, int row, int column, std::string_view text);

// Appends one row per text of firstCells, in order, each text in column 0
// and column 1 empty; the texts are moved into the rows. Returns the index of
// the first new row (GetRowCount before the call).
// AppendRows(list, {"a", "b"}) adds two rows.
int AppendRows(ListModel& list, TextList&& firstCells);
