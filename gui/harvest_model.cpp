#include "gui/harvest_model.h"

#include <utility>

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

HarvestTableModel::HarvestTableModel(std::string_view title0, std::string_view title1, QObject* parent)
    : QAbstractTableModel(parent), titles_{FromUtf8(title0), FromUtf8(title1)} {}

int HarvestTableModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : GetRowCount(list_);
}

int HarvestTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kHarvestColumnCount;
}

QVariant HarvestTableModel::data(const QModelIndex& index, int role) const {
  // The tool tip shows a cell too long for its column in full.
  if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !checkIndex(index, CheckIndexOption::IndexIsValid)) {
    return {};
  }
  // Decoding happens here only; the stored bytes stay as they are.
  return FromUtf8(CellText(list_, index.row(), index.column()));
}

QVariant HarvestTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kHarvestColumnCount) {
    return {};
  }
  return titles_[section];
}

Qt::ItemFlags HarvestTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int HarvestTableModel::AppendRows(TextList&& firstCells) {
  const int first = GetRowCount(list_);
  if (firstCells.empty()) return first;
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(firstCells.size()) - 1);
  ::AppendRows(list_, std::move(firstCells));
  endInsertRows();
  return first;
}

bool HarvestTableModel::SetCell(int row, int column, std::string_view text) {
  if (!SetCellText(list_, row, column, text)) return false;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::ToolTipRole});
  return true;
}

int GetRowCount(const HarvestTableModel& model) { return model.rowCount(); }

int InsertRow(HarvestTableModel& model) { return model.AppendRows(TextList(1)); }

Text GetCellText(const HarvestTableModel& model, int row, int column) {
  return GetCellText(model.list(), row, column);
}

void SetCellText(HarvestTableModel& model, int row, int column, std::string_view text) {
  model.SetCell(row, column, text);
}

int AppendRows(HarvestTableModel& model, TextList&& firstCells) { return model.AppendRows(std::move(firstCells)); }
