#include "gui/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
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
// whose last column takes the width the others leave, never less than its
// starting width.
class ReportView final : public QTableView {
 public:
  explicit ReportView(QWidget* parent) : QTableView(parent) {
    // A column the user widens or narrows moves the last one's edge.
    QObject::connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
      if (column < horizontalHeader()->count() - 1) FitLastColumn();
    });
  }

  void SetHint(const QString& hint) {
    hint_ = hint;
    viewport()->update();
  }

  void SetLastColumnWidth(int width) {
    lastColumnWidth_ = width;
    FitLastColumn();
  }

 protected:
  // Called for the viewport's size, scroll bars coming and going included.
  void resizeEvent(QResizeEvent* event) override {
    QTableView::resizeEvent(event);
    FitLastColumn();
  }

  void paintEvent(QPaintEvent* event) override {
    QTableView::paintEvent(event);
    if (model() == nullptr || model()->rowCount() > 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, hint_);
  }

 private:
  void FitLastColumn() {
    const int last = horizontalHeader()->count() - 1;
    if (last < 0) return;
    int others = 0;
    for (int column = 0; column < last; ++column) others += columnWidth(column);
    const int width = std::max(lastColumnWidth_, viewport()->width() - others);
    if (columnWidth(last) != width) setColumnWidth(last, width);
  }

  int lastColumnWidth_ = 0;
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
  if (columnWidths.size() > 0) view->SetLastColumnWidth(*(columnWidths.end() - 1));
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
