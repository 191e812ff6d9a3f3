/*
 * Decides which rows of the harvest list a view shows. RowPasses judges one row against one filter
 * by its outcome kind, its link cell and its file's state. RowFilterModel sits over a
 * HarvestTableModel and asks RowPasses about each source row. Its filter is changed only through
 * SetFilter, which makes it judge every row again.
 */
#include "gui/row_filter.h"

#include "gui/harvest_model.h"
#include "runtime/fetching_status.h"

bool RowPasses(const HarvestRow& row, RowFilter filter) {
  const OutcomeKind kind = row.kind();
  const bool hasLink = CellHoldsLink(row.link());
  switch (filter) {
    case RowFilter::kAll:
      return true;
    case RowFilter::kFound:
      return hasLink;
    case RowFilter::kNoButton:
      return GroupOf(kind) == OutcomeGroup::kNoButton;
    case RowFilter::kFailed:
      return GroupOf(kind) == OutcomeGroup::kError || GroupOf(kind) == OutcomeGroup::kBlocked;
    case RowFilter::kNotAsked:
      // A stopped row that kept a link from before counts as found, not as not asked.
      return !hasLink && (kind == OutcomeKind::kNotVisited || kind == OutcomeKind::kStopped);
    case RowFilter::kSaved:
      return FileIsThere(row.file().kind);
    case RowFilter::kFileFailed: {
      const FileKind file = row.file().kind;
      // Every file state left after these exclusions is a failed download.
      return file != FileKind::kNone && file != FileKind::kInFlight && file != FileKind::kStopped && !FileIsThere(file);
    }
  }
  // Only a value outside the enumerators reaches this, and such a row passes.
  return true;
}

RowFilterModel::RowFilterModel(HarvestTableModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  // A row's result may move it in or out while a job runs.
  setDynamicSortFilter(true);
}

void RowFilterModel::SetFilter(RowFilter filter) {
  filter_ = filter;
  // This re-runs filterAcceptsRow for every source row, so a new filter shows at once.
  invalidateRowsFilter();
}

bool RowFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  // Under kAll a row passes without being looked at. Child rows, and rows of a model other than
  // source_, pass only under kAll.
  if (sourceParent.isValid() || filter_ == RowFilter::kAll || sourceModel() != source_) return filter_ == RowFilter::kAll;
  // This relies on source row i being list().rows[i], one to one.
  return RowPasses(source_->list().rows[static_cast<std::size_t>(sourceRow)], filter_);
}
