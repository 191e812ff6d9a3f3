#include "app/window/list_view.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <utility>

#include "app/window/row_details.h"
#include "app/window/window_text.h"
#include "gui/harvest_model.h"
#include "gui/row_filter.h"
#include "gui/window.h"

namespace {

// A scroll by the user holds the view where it is this long.
constexpr std::chrono::seconds kUserScrollHold{10};
// A DOI of the usual length, which the DOI column grows to show whole.
constexpr const char* kUsualDoi = "10.1016/j.jmb.2020.05.012";

}  // namespace

ListView::ListView(HarvestTableModel& model, QWidget* window, std::function<void(int row)> details)
    : 超级列表框1(model),
      window_(window),
      超级列表框1View(CreateReportView(&model, {150, 200, 260, 120}, window)),
      filterModel_(new RowFilterModel(&model, 超级列表框1View)) {
  // Copying belongs to the list: Ctrl+C elsewhere (a dialog's field) keeps
  // its own meaning.
  auto* copy = new QAction(QStringLiteral("复制"), 超级列表框1View);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  超级列表框1View->addAction(copy);
  QObject::connect(copy, &QAction::triggered, this, [this] { OnCopyRows(); });
  超级列表框1View->setSelectionMode(QAbstractItemView::ExtendedSelection);

  // Enter opens the row's details, as a double-click does.
  auto* detailsKey = new QAction(超级列表框1View);
  detailsKey->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  detailsKey->setShortcutContext(Qt::WidgetShortcut);
  超级列表框1View->addAction(detailsKey);
  QObject::connect(detailsKey, &QAction::triggered, this, [this, details] {
    const QModelIndex current = 超级列表框1View->currentIndex();
    if (current.isValid()) details(ListRow(current));
  });
  QObject::connect(超级列表框1View, &QAbstractItemView::doubleClicked, this,
                   [this, details](const QModelIndex& index) { details(ListRow(index)); });

  // A wider window shows DOIs whole first, then a longer 说明; 文件 is as
  // wide as what it says.
  const int icon = 超级列表框1View->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, 超级列表框1View);
  ShareColumnRoom(超级列表框1View,
                  {.stretch = kOutcomeColumn,
                   .grow = 0,
                   .growTo = 超级列表框1View->fontMetrics().horizontalAdvance(QString::fromLatin1(kUsualDoi)) + icon + 24,
                   .fit = kFileColumn});
  // The outcome and the file say the most at their start; DOIs and links at both ends.
  ElideAtEnd(超级列表框1View, kOutcomeColumn);
  ElideAtEnd(超级列表框1View, kFileColumn);
  QObject::connect(超级列表框1View->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!followingRow_) userScrolledAt_ = std::chrono::steady_clock::now();
  });
}

int ListView::ListRow(const QModelIndex& viewIndex) const {
  if (viewIndex.model() == filterModel_) return filterModel_->mapToSource(viewIndex).row();
  return viewIndex.row();
}

QModelIndex ListView::ViewIndex(int row, int column) const {
  const QModelIndex index = 超级列表框1.index(row, column);
  return 超级列表框1View->model() == filterModel_ ? filterModel_->mapFromSource(index) : index;
}

void ListView::ShowFilter(int choice) {
  if (choice < 0 || choice >= static_cast<int>(std::size(kRowFilters))) return;
  const RowFilter filter = kRowFilters[choice].filter;
  // The list itself while all rows show: a million rows need no mapping.
  QHeaderView* header = 超级列表框1View->horizontalHeader();
  const QByteArray columns = header->saveState();
  // The filter follows the list only while it is shown.
  filterModel_->setSourceModel(filter == RowFilter::kAll ? nullptr : &超级列表框1);
  filterModel_->SetFilter(filter);
  超级列表框1View->setModel(filter == RowFilter::kAll ? static_cast<QAbstractItemModel*>(&超级列表框1) : filterModel_);
  header->restoreState(columns);
  超级列表框1View->verticalHeader()->setVisible(filter != RowFilter::kAll);
}

void ListView::FollowRow(int row) {
  if (std::chrono::steady_clock::now() - userScrolledAt_ < kUserScrollHold) return;
  followingRow_ = true;
  const QModelIndex shown = ViewIndex(row);
  if (shown.isValid()) 超级列表框1View->scrollTo(shown);
  followingRow_ = false;
}

std::vector<int> ListView::SelectedRows() const {
  // From the selection's ranges, not its indexes: a whole list selected is
  // a single range.
  std::vector<int> rows;
  for (const QItemSelectionRange& range : 超级列表框1View->selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(ListRow(range.model()->index(row, 0)));
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void ListView::OnCopyRows() {
  QString text;
  for (int row : SelectedRows()) {
    // Decoded for the clipboard only; the cells keep their bytes.
    text += FromUtf8(CellText(超级列表框1.list(), row, 0)) + QLatin1Char('\t') +
            FromUtf8(CellText(超级列表框1.list(), row, 1)) + QLatin1Char('\n');
  }
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

RowDetails* ListView::OpenRowDetails(int row, const std::string& pdfFolder, RowDetails::AttemptReader readAttempts) {
  if (row < 0 || row >= GetRowCount(超级列表框1)) return nullptr;
  details_.erase(std::remove_if(details_.begin(), details_.end(), [](const QPointer<RowDetails>& d) { return !d; }),
                 details_.end());
  for (const QPointer<RowDetails>& open : details_) {
    if (open->row() == row) {
      open->raise();
      open->activateWindow();
      return open;
    }
  }
  auto* details = new RowDetails(&超级列表框1, row, pdfFolder, window_, std::move(readAttempts));
  details_.emplace_back(details);
  // Modeless: the list stays usable beside it, and several rows' details can be open.
  details->show();
  return details;
}
