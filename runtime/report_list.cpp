/*
 * Implements ListModel, a Qt table model over a vector of HarvestRow, together with free functions
 * that check ranges and forward to it. Every change goes through AppendRows or SetCell, which wrap
 * the change in beginInsertRows/endInsertRows or emit dataChanged, so attached views stay in step.
 * Cells stay raw bytes, and only data() decodes them as UTF-8 for display.
 */
#include "runtime/report_list.h"

#include <algorithm>
#include <utility>

namespace {

// Column 0 maps to doi and every other column to link, so callers must check the column first.
Text& CellOf(HarvestRow& row, int column) { return column == 0 ? row.doi : row.link; }
const Text& CellOf(const HarvestRow& row, int column) { return column == 0 ? row.doi : row.link; }

// GetCellText and SetCellText use this check, so an out-of-range cell yields "" or does nothing
// instead of indexing past rows_.
bool IsValidCell(const ListModel& list, int row, int column) {
  return row >= 0 && row < GetRowCount(list) && column >= 0 && column < ListModel::kColumnCount;
}

}  // namespace

ListModel::ListModel(std::string_view title0, std::string_view title1, QObject* parent)
    : QAbstractTableModel(parent),
      titles_{QString::fromUtf8(title0.data(), static_cast<qsizetype>(title0.size())),
              QString::fromUtf8(title1.data(), static_cast<qsizetype>(title1.size()))} {}

int ListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  // checkIndex with IndexIsValid also requires the index to belong to this model and lie within
  // rowCount and columnCount, so the rows_ access below stays in range.
  if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const Text& cell = CellOf(rows_[static_cast<std::size_t>(index.row())], index.column());
  // Decoding happens here only; the stored bytes stay as they are.
  return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumnCount) {
    return {};
  }
  // section was bounded above, so it indexes titles_ safely.
  return titles_[section];
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // No ItemIsEditable flag is set, so views cannot edit cells; text changes only through SetCell.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int ListModel::AppendRows(TextList&& firstCells) {
  const int first = static_cast<int>(rows_.size());
  // Returning early avoids a beginInsertRows call whose last row would come before its first.
  if (firstCells.empty()) return first;
  const std::size_t needed = rows_.size() + firstCells.size();
  if (needed > rows_.capacity()) {
    // Exact on the first drop (no slack per row); geometric after that, so
    // many small drops stay linear.
    rows_.reserve(rows_.empty() ? needed : std::max(needed, 2 * rows_.capacity()));
  }
  // Qt requires the insertion to be announced before rows_ grows, covering rows first through
  // needed - 1.
  beginInsertRows(QModelIndex(), first, static_cast<int>(needed) - 1);
  for (Text& cell : firstCells) rows_.push_back(HarvestRow{std::move(cell), Text()});
  endInsertRows();
  return first;
}

void ListModel::SetCell(int row, int column, std::string_view text) {
  // Nothing checks row or column here; SetCellText guards with IsValidCell.
  CellOf(rows_[static_cast<std::size_t>(row)], column).assign(text);
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole});
}

int GetRowCount(const ListModel& list) { return list.rowCount(); }

// TextList(1) holds one empty Text, so the new row has both cells empty.
int InsertRow(ListModel& list) { return list.AppendRows(TextList(1)); }

Text GetCellText(const ListModel& list, int row, int column) {
  if (!IsValidCell(list, row, column)) return Text();
  return CellOf(list.rows()[static_cast<std::size_t>(row)], column);
}

void SetCellText(ListModel& list, int row, int column, std::string_view text) {
  if (!IsValidCell(list, row, column)) return;
  list.SetCell(row, column, text);
}

int AppendRows(ListModel& list, TextList&& firstCells) {
  return list.AppendRows(std::move(firstCells));
}
