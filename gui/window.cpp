#include "gui/window.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QUrl>

#include "gui/harvest_model.h"

QTableView* CreateReportView(HarvestTableModel* model, std::initializer_list<int> columnWidths, QWidget* parent) {
  auto* view = new QTableView(parent);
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
  return view;
}

void PopUpMenu(QMenu* menu) { menu->popup(QCursor::pos()); }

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
