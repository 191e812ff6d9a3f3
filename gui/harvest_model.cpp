/*
 * Keeps the rows in list_, a running count rowsToAsk_ of rows a job would ask, and fetching_, the
 * indexes whose link cell data() shows in its fetching form. Every change is wrapped in Qt's
 * begin/end insert, remove or reset calls, or followed by dataChanged, so attached views stay in
 * step with list_. rowsToAsk_ moves by the difference of ToAsk before and after a change to one
 * row, and is summed again with RowsToAsk when rows are appended or the whole list is replaced.
 * The free functions at the end give the model the same operation names as a HarvestList.
 */
#include "gui/harvest_model.h"

#include <algorithm>
#include <span>
#include <utility>

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include "engine/plan.h"
#include "domain/doi.h"
#include "text/printable.h"

namespace {

// Takes pointer and length, so NUL bytes inside the text and the bytes after them are decoded too,
// not cut off.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A null icon, when there is no application style or the group is kNone, becomes an empty QVariant
// in data().
QIcon OutcomeIcon(OutcomeKind kind) {
  QStyle* style = QApplication::style();
  if (style == nullptr) return {};
  switch (GroupOf(kind)) {
    case OutcomeGroup::kFound:
      return style->standardIcon(QStyle::SP_DialogApplyButton);
    case OutcomeGroup::kNoButton:
      return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case OutcomeGroup::kError:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case OutcomeGroup::kBlocked:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case OutcomeGroup::kNotDoi:
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case OutcomeGroup::kNone:
      break;
  }
  return {};
}

// kNone alone gives no icon; every error kind breaks out of the switch and shares the critical
// icon returned below it.
QIcon FileIcon(FileKind kind) {
  QStyle* style = QApplication::style();
  if (style == nullptr) return {};
  switch (kind) {
    case FileKind::kNone:
      return {};
    case FileKind::kInFlight:
      return style->standardIcon(QStyle::SP_ArrowDown);
    case FileKind::kSaved:
      return style->standardIcon(QStyle::SP_DialogApplyButton);
    case FileKind::kExists:
      return style->standardIcon(QStyle::SP_FileIcon);
    case FileKind::kStopped:
      return style->standardIcon(QStyle::SP_MediaStop);
    case FileKind::kHumanCheck:
    case FileKind::kLimited:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case FileKind::kNotPdf:
    case FileKind::kHttpError:
    case FileKind::kNetworkError:
    case FileKind::kTooLarge:
    case FileKind::kFileError:
    case FileKind::kProxyError:
    case FileKind::kIncomplete:
    case FileKind::kRefusedLink:
      break;
  }
  return style->standardIcon(QStyle::SP_MessageBoxCritical);
}

}  // namespace

// titles_ is indexed by column: the two given titles, then the fixed titles of the outcome and
// file columns.
HarvestTableModel::HarvestTableModel(std::string_view title0, std::string_view title1, QObject* parent)
    : QAbstractTableModel(parent), titles_{FromUtf8(title0), FromUtf8(title1), QStringLiteral("说明"), QStringLiteral("文件")} {}

int HarvestTableModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : GetRowCount(list_);
}

int HarvestTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kModelColumnCount;
}

namespace {

// 1 when a job would ask row's page, else 0: the one rule, WouldAsk.
std::int64_t ToAsk(const HarvestRow& row) { return WouldAsk(row) ? 1 : 0; }

}  // namespace

QVariant HarvestTableModel::data(const QModelIndex& index, int role) const {
  // IndexIsValid also rejects indexes of another model and rows or columns out of range, so the
  // lookup below stays in bounds.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const HarvestRow& row = list_.rows[static_cast<std::size_t>(index.row())];
  // The file column answers its own roles and returns early, so it is never shown in the fetching
  // form.
  if (index.column() == kFileColumn) {
    const FileOutcome& file = row.file();
    if (role == Qt::DecorationRole) {
      const QIcon icon = FileIcon(file.kind);
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
    if (role == Qt::DisplayRole) return FromUtf8(ShownText(RowCellText(row, kFileColumn, false)));
    // The tool tip names the file as well: which one failed is in sight.
    if (role == Qt::ToolTipRole && !file.name.empty()) {
      return FromUtf8(ConcatTexts(ShownText(file.reason), "\n", file.name));
    }
    if (role == Qt::ToolTipRole) return FromUtf8(ShownText(file.reason));
    return {};
  }
  if (role == Qt::DecorationRole) {
    if (index.column() != 0) return {};
    const QIcon icon = OutcomeIcon(row.kind());
    return icon.isNull() ? QVariant() : QVariant(icon);
  }
  // The tool tip shows a cell too long for its column, up to ShownText's
  // length; the DOI's tells what became of the row as well.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  // Decoding happens here only; the stored bytes stay as they are.
  QString text = FromUtf8(ShownText(RowCellText(row, index.column(), fetching_.contains(index.row()))));
  if (role == Qt::ToolTipRole && index.column() == kDoiColumn) {
    const Text description = RowCellText(row, kOutcomeColumn, false);
    if (!description.empty()) text += QStringLiteral("\n") + FromUtf8(ShownText(description));
  }
  return text;
}

QVariant HarvestTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Rows are numbered from 1: a filtered view shows each row's place in the whole list.
  if (orientation == Qt::Vertical && role == Qt::DisplayRole) return section + 1;
  // The section bound keeps the read of titles_ inside its kModelColumnCount entries.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kModelColumnCount) {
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
  // The range is set before the append: with 3 rows and 2 new texts, rows 3 to 4 are announced,
  // and ::AppendRows runs between begin and end as Qt requires.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(firstCells.size()) - 1);
  ::AppendRows(list_, std::move(firstCells));
  // Only the new tail is counted, so rows already there are not added again.
  rowsToAsk_ += RowsToAsk(std::span(list_.rows).subspan(static_cast<std::size_t>(first)));
  endInsertRows();
  return first;
}

int HarvestTableModel::AppendWholeRows(std::vector<HarvestRow>&& rows) {
  const int first = GetRowCount(list_);
  if (rows.empty()) return first;
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  ::AppendWholeRows(list_, std::move(rows));
  rowsToAsk_ += RowsToAsk(std::span(list_.rows).subspan(static_cast<std::size_t>(first)));
  endInsertRows();
  return first;
}

// Only storage changes, so the views are told nothing.
void HarvestTableModel::ReserveRows(std::size_t more) { ::ReserveRows(list_, more); }

void HarvestTableModel::AdoptRoom(std::vector<HarvestRow>&& room) { ::AdoptRoom(list_, std::move(room)); }

void HarvestTableModel::ReplaceList(HarvestList&& rows) {
  beginResetModel();
  list_ = std::move(rows);
  // Indexes in fetching_ referred to the old rows, so they are dropped and the count is summed
  // anew.
  fetching_.clear();
  rowsToAsk_ = RowsToAsk(list_.rows);
  endResetModel();
}

void HarvestTableModel::RemoveRows(const std::vector<int>& ascendingRows) {
  if (ascendingRows.empty()) return;
  // Places move: no job asks a row of a list being cut (the window allows no
  // removal while one runs).
  fetching_.clear();
  // The rows are read at their original indexes, so the count is lowered before anything is
  // erased.
  for (const int row : ascendingRows) rowsToAsk_ -= ToAsk(list_.rows[static_cast<std::size_t>(row)]);
  // The runs of neighbouring rows, as [first, last] pairs.
  std::vector<std::pair<int, int>> runs;
  // Ascending input folds into runs: rows 2, 3, 4, 7 give [2,4] and [7,7].
  for (int row : ascendingRows) {
    if (!runs.empty() && runs.back().second + 1 == row) {
      runs.back().second = row;
    } else {
      runs.emplace_back(row, row);
    }
  }
  // Each told removal moves the rows after it: past a few, one reset and one
  // linear pass cost less.
  constexpr std::size_t kMaxToldRuns = 32;
  if (runs.size() > kMaxToldRuns) {
    beginResetModel();
    ::RemoveRows(list_, ascendingRows);
    endResetModel();
    return;
  }
  auto& rows = list_.rows;
  // Runs are erased from the last to the first, so each erase leaves the indexes of the runs still
  // to be told unchanged.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    beginRemoveRows(QModelIndex(), run->first, run->second);
    rows.erase(rows.begin() + run->first, rows.begin() + run->second + 1);
    endRemoveRows();
  }
}

void HarvestTableModel::Clear() {
  beginResetModel();
  list_.rows.clear();
  fetching_.clear();
  // After clear() the capacity stays; shrink_to_fit gives a large list's memory back.
  list_.rows.shrink_to_fit();
  rowsToAsk_ = 0;
  endResetModel();
}

HarvestList HarvestTableModel::TakeList() {
  beginResetModel();
  HarvestList taken = std::move(list_);
  // Gives list_ a defined empty state after the move, before the views read it again.
  list_ = {};
  fetching_.clear();
  rowsToAsk_ = 0;
  endResetModel();
  return taken;
}

bool HarvestTableModel::SetCell(int row, int column, std::string_view text) {
  if (row < 0 || row >= GetRowCount(list_)) return false;
  HarvestRow& at = list_.rows[static_cast<std::size_t>(row)];
  // Taken before the change, so the count moves by exactly this row's difference; when SetCellText
  // fails nothing changed and nothing is emitted.
  const std::int64_t before = ToAsk(at);
  if (!SetCellText(list_, row, column, text)) return false;
  rowsToAsk_ += ToAsk(at) - before;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::ToolTipRole});
  return true;
}

bool HarvestTableModel::ReplaceRow(int row, HarvestRow whole) {
  if (row < 0 || row >= GetRowCount(list_)) return false;
  HarvestRow& at = list_.rows[static_cast<std::size_t>(row)];
  const std::int64_t before = ToAsk(at);
  at = std::move(whole);
  rowsToAsk_ += ToAsk(at) - before;
  // A replaced row is no longer fetching; every column of it is told, icons included.
  fetching_.erase(row);
  emit dataChanged(index(row, 0), index(row, kModelColumnCount - 1),
                   {Qt::DisplayRole, Qt::ToolTipRole, Qt::DecorationRole});
  return true;
}

bool HarvestTableModel::SetFetching(int row, bool fetching) {
  if (row < 0 || row >= GetRowCount(list_)) return false;
  // When the state already matches (insert finds the row, or erase removes nothing) this returns
  // true without emitting anything.
  if (fetching ? !fetching_.insert(row).second : fetching_.erase(row) == 0) return true;
  // Only the link cell's text depends on fetching_.
  const QModelIndex changed = index(row, kLinkColumn);
  emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::ToolTipRole});
  return true;
}

// The default parent is the invisible root, so this is the whole list's row count.
int GetRowCount(const HarvestTableModel& model) { return model.rowCount(); }

// TextList(1) holds one empty text, so the new row has both cells empty; its index is returned.
int InsertRow(HarvestTableModel& model) { return model.AppendRows(TextList(1)); }

Text GetCellText(const HarvestTableModel& model, int row, int column) {
  return GetCellText(model.list(), row, column);
}

void SetCellText(HarvestTableModel& model, int row, int column, std::string_view text) {
  // SetCell's false for a row outside the list is dropped here.
  model.SetCell(row, column, text);
}

int AppendRows(HarvestTableModel& model, TextList&& firstCells) { return model.AppendRows(std::move(firstCells)); }
