#include "gui/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QFocusEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUrl>

#include "gui/harvest_model.h"

namespace {

// A table view that shows kEmptyListHint while its model has no rows, and
// shares its width among the columns by their ColumnRoom (by default the
// last column takes the width the others leave, never less than its
// starting width). A column the user sizes by hand keeps its width.
class ReportView final : public QTableView {
 public:
  explicit ReportView(QWidget* parent) : QTableView(parent) {
    QObject::connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
      if (fitting_) return;
      if (column < 0) return;
      if (column >= static_cast<int>(userSized_.size())) userSized_.resize(static_cast<std::size_t>(column) + 1, false);
      userSized_[static_cast<std::size_t>(column)] = true;
      FitColumns();
    });
  }

  void SetHint(const QString& hint) {
    hint_ = hint;
    viewport()->update();
  }

  void SetStartingWidths(std::vector<int> widths) {
    startingWidths_ = std::move(widths);
    userSized_.clear();  // the widths set so far are the starting ones
    FitColumns();
  }

  // The widths now are the user's (put back from an earlier session).
  void KeepWidths() { userSized_.assign(static_cast<std::size_t>(horizontalHeader()->count()), true); }

  void SetRoom(const ColumnRoom& room) {
    room_ = room;
    FitColumns();
  }

 protected:
  // Called for the viewport's size, scroll bars coming and going included.
  void resizeEvent(QResizeEvent* event) override {
    QTableView::resizeEvent(event);
    FitColumns();
  }

  // The fitted column follows what its cells say.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
    QTableView::dataChanged(topLeft, bottomRight, roles);
    if (room_.fit >= topLeft.column() && room_.fit <= bottomRight.column()) FitColumns();
  }
  void rowsInserted(const QModelIndex& parent, int start, int end) override {
    QTableView::rowsInserted(parent, start, end);
    FitColumns();
  }

  void paintEvent(QPaintEvent* event) override {
    QTableView::paintEvent(event);
    QPainter painter(viewport());
    if (model() == nullptr || model()->rowCount() == 0) {
      painter.setPen(palette().color(QPalette::PlaceholderText));
      painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, hint_);
      return;
    }
    // The row the keys act on, framed whatever the style draws for it (some
    // draw nothing for a whole-row selection): a line of the highlight, or
    // of the highlighted text over a selected row.
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid()) return;
    const int top = rowViewportPosition(current.row());
    const int height = rowHeight(current.row());
    if (top < 0 && top + height < 0) return;
    const bool selected = selectionModel() != nullptr && selectionModel()->isSelected(current.siblingAtColumn(0));
    QPen pen(palette().color(selected ? QPalette::HighlightedText : QPalette::Highlight));
    pen.setWidth(kFocusFrameWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    const int right = std::min(viewport()->width(), horizontalHeader()->length() - horizontalOffset());
    painter.drawRect(QRect(1, top + 1, right - kFocusFrameWidth, height - kFocusFrameWidth));
  }

  void focusInEvent(QFocusEvent* event) override {
    QTableView::focusInEvent(event);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QTableView::focusOutEvent(event);
    viewport()->update();
  }

 private:
  bool Sized(int column) const {
    return column >= 0 && column < static_cast<int>(userSized_.size()) && userSized_[static_cast<std::size_t>(column)];
  }
  // A column past the widths given starts as wide as the last one given.
  int Starting(int column) const {
    if (startingWidths_.empty()) return columnWidth(column);
    return column >= 0 && column < static_cast<int>(startingWidths_.size())
               ? startingWidths_[static_cast<std::size_t>(column)]
               : startingWidths_.back();
  }

  void FitColumns() {
    const int count = horizontalHeader()->count();
    ColumnRoom room = room_;
    if (room.stretch < 0) room.stretch = count - 1;
    if (count == 0 || room.stretch >= count) return;
    fitting_ = true;
    if (room.fit >= 0 && room.fit < count && room.fit != room.stretch && !Sized(room.fit)) {
      // sizeHintForColumn measures the rows in sight only: a million rows
      // cost no more than a screenful.
      const int fit = std::max(horizontalHeader()->sectionSizeHint(room.fit), sizeHintForColumn(room.fit));
      if (columnWidth(room.fit) != fit) setColumnWidth(room.fit, fit);
    }
    const int stretchAtLeast = Sized(room.stretch) ? columnWidth(room.stretch) : Starting(room.stretch);
    const auto others = [&] {
      int width = 0;
      for (int column = 0; column < count; ++column) {
        if (column != room.stretch) width += columnWidth(column);
      }
      return width;
    };
    if (room.grow >= 0 && room.grow < count && room.grow != room.stretch && !Sized(room.grow)) {
      // The grown column takes the room first, up to its width, then the
      // stretched one the rest.
      const int spare = viewport()->width() - (others() - columnWidth(room.grow)) - stretchAtLeast;
      const int grow = std::clamp(spare, Starting(room.grow), std::max(Starting(room.grow), room.growTo));
      if (columnWidth(room.grow) != grow) setColumnWidth(room.grow, grow);
    }
    const int width = std::max(stretchAtLeast, viewport()->width() - others());
    if (columnWidth(room.stretch) != width) setColumnWidth(room.stretch, width);
    fitting_ = false;
  }

  static constexpr int kFocusFrameWidth = 2;
  std::vector<int> startingWidths_;
  std::vector<bool> userSized_;
  ColumnRoom room_;
  bool fitting_ = false;
  QString hint_ = QString::fromUtf8(kEmptyListHint);
};

// Draws its cells cut at their end, whatever the view's mode.
class EndElidingDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
  }
};

}  // namespace

void KeepColumnWidths(QTableView* view) {
  if (auto* report = dynamic_cast<ReportView*>(view)) report->KeepWidths();
}

void ShareColumnRoom(QTableView* view, const ColumnRoom& room) {
  if (auto* report = dynamic_cast<ReportView*>(view)) report->SetRoom(room);
}

void SetEmptyListHint(QTableView* view, const QString& hint) {
  if (auto* report = dynamic_cast<ReportView*>(view)) report->SetHint(hint);
}

void ElideAtEnd(QTableView* view, int column) { view->setItemDelegateForColumn(column, new EndElidingDelegate(view)); }

QTableView* CreateReportView(HarvestTableModel* model, std::initializer_list<int> columnWidths, QWidget* parent) {
  auto* view = new ReportView(parent);
  view->setModel(model);
  // A table view keeps no record per row (a tree view keeps one for every
  // row it lays out), and with fixed row heights it never measures rows.
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  view->horizontalHeader()->setStretchLastSection(false);
  view->setSortingEnabled(false);
  view->setShowGrid(false);
  view->setAlternatingRowColors(true);
  view->setWordWrap(false);
  view->setTextElideMode(Qt::ElideMiddle);
  view->setCornerButtonEnabled(false);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setDragDropMode(QAbstractItemView::NoDragDrop);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  // The header is a widget of its own; a right-click on it counts as one on
  // the list.
  view->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view->horizontalHeader(), &QWidget::customContextMenuRequested, view,
                   &QWidget::customContextMenuRequested);
  int column = 0;
  for (int width : columnWidths) view->setColumnWidth(column++, width);
  view->SetStartingWidths(std::vector<int>(columnWidths));
  return view;
}

void PopUpMenu(QMenu* menu) { menu->popup(QCursor::pos()); }

void PopUpMenuAtCurrentRow(QMenu* menu, QTableView* view) {
  const QModelIndex current = view->currentIndex();
  QPoint at(0, 0);
  if (current.isValid()) {
    view->scrollTo(current);
    at = view->visualRect(current.siblingAtColumn(0)).bottomLeft();
  }
  menu->popup(view->viewport()->mapToGlobal(at));
}

std::uintptr_t GetWindowHandle(QWidget* window) { return static_cast<std::uintptr_t>(window->winId()); }

TextList LocalFilePaths(const QMimeData* mime) {
  TextList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    // The file system's own encoding of the name, so the bytes open the file.
    paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return paths;
}

void DropTarget::DragMove(QDragMoveEvent* event) const {
  if (LocalFilePaths(event->mimeData()).empty()) {
    event->ignore();
  } else {
    event->acceptProposedAction();
  }
}

void DropTarget::Drop(QDropEvent* event) const {
  const TextList paths = LocalFilePaths(event->mimeData());
  if (paths.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  for (const Text& path : paths) {
    if (onFile_) onFile_(path);
  }
}

bool RegisterDropWindow(DropTarget* /*target*/, std::uintptr_t handle) {
  QWidget* window = QWidget::find(static_cast<WId>(handle));
  if (window == nullptr) return false;
  window->setAcceptDrops(true);
  return true;
}

void LoadStartWindow(QWidget* window, const std::function<void()>& onCreated) {
  window->show();
  if (onCreated) onCreated();
}

int RunMessageLoop() { return QApplication::exec(); }

void EndProcess(int code) {
  std::fflush(nullptr);
  std::exit(code);
}
