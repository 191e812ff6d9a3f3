#include "runtime/window.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include "runtime/report_list.h"

QTableView* CreateReportView(ListModel* list, std::initializer_list<int> columnWidths,
                             QWidget* parent) {
  auto* view = new QTableView(parent);
  view->setModel(list);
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

std::uintptr_t GetWindowHandle(QWidget* window) {
  return static_cast<std::uintptr_t>(window->winId());
}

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

DropTarget::DropTarget(QObject* parent) : QObject(parent) {}

bool DropTarget::eventFilter(QObject* /*watched*/, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent is a QDragMoveEvent.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (LocalFilePaths(drag->mimeData()).empty()) {
        drag->ignore();
      } else {
        drag->acceptProposedAction();
      }
      return true;
    }
    case QEvent::DragLeave:
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const TextList paths = LocalFilePaths(drop->mimeData());
      if (paths.empty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      for (const Text& path : paths) {
        if (onFile_) onFile_(path);
      }
      return true;
    }
    default:
      return false;
  }
}

bool RegisterDropWindow(DropTarget* target, std::uintptr_t handle) {
  QWidget* window = QWidget::find(static_cast<WId>(handle));
  if (window == nullptr) return false;
  // Each widget takes the drag itself (and the filter answers first), so a
  // child that handles drags of its own, like an item view's viewport, does
  // not swallow the file drop.
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (QWidget* widget : widgets) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(target);
  }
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

namespace {
QEventLoop* g_pauseLoop = nullptr;  // the PumpingDelay under way, if any
}  // namespace

void PumpingDelay(int ms) {
  if (ms <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  QEventLoop* const outer = std::exchange(g_pauseLoop, &loop);
  loop.exec();
  g_pauseLoop = outer;
}

void EndPumpingDelay() {
  if (g_pauseLoop != nullptr) g_pauseLoop->quit();
}
