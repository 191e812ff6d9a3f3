// Window, list view, pop-up menu, drop target and message loop over Qt
// Widgets. The rows themselves live in a HarvestList, presented by
// HarvestTableModel (harvest_model.h).
//
//   QApplication app(argc, argv);
//   MyWindow window;                       // builds its units
//   LoadStartWindow(&window, [&] { window.OnWindowCreated(); });
//   RunMessageLoop();                      // until the window closes
//   EndProcess(0);
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include <QString>

#include "runtime/text.h"

class HarvestTableModel;
class QDragMoveEvent;
class QDropEvent;
class QMenu;
class QMimeData;
class QTableView;
class QWidget;

// A view of model as a report list: a QTableView with a header of column
// titles, one column per model column, widths as given (pixels), whole-row
// selection, fixed row heights and no per-row widgets or records, so a
// million rows scroll smoothly. The view never sorts or edits, and takes no
// drops of its own: a drop on it goes to the window it sits in. The last
// column stretches to the view's width; the others keep theirs
// (ShareColumnRoom shares it otherwise); a column the user sizes by hand
// keeps its width. The current row has a frame of the highlight colour
// while the view has the focus, under every style. While the
// model has no rows, the view shows kEmptyListHint in its middle. Texts too
// long for their column are cut in the middle ("10.5555/de…o.2041"): both
// ends of a DOI or a link tell rows apart.
// Right-clicks anywhere in it and the keyboard's context-menu key emit
// QWidget::customContextMenuRequested. The view belongs to parent.
inline constexpr const char* kEmptyListHint =
    "1. 在“设置”菜单中填写镜像地址\n"
    "2. 按 Ctrl+O 打开 DOI 列表，或把文件拖到这里\n"
    "3. 按 F5 开始采链接";
QTableView* CreateReportView(HarvestTableModel* model, std::initializer_list<int> columnWidths, QWidget* parent);
// How a view made by CreateReportView shares its width among its columns:
// grow widens from its starting width up to growTo as room allows, fit is as
// wide as its widest text in sight (or its title), stretch takes the rest,
// never less than its starting width; -1: none.
//   ShareColumnRoom(view, {.stretch = 2, .grow = 0, .growTo = 260, .fit = 3});
struct ColumnRoom {
  int stretch = -1;
  int grow = -1;
  int growTo = 0;
  int fit = -1;
};
void ShareColumnRoom(QTableView* view, const ColumnRoom& room);
// The view's column widths now count as sized by hand (put back from the
// last session): the view keeps them.
void KeepColumnWidths(QTableView* view);

// What a view made by CreateReportView shows while its model has no rows:
// kEmptyListHint unless told otherwise ("正在读取列表…" while a list comes
// back). SetEmptyListHint(view, QString::fromUtf8(kEmptyListHint));
void SetEmptyListHint(QTableView* view, const QString& hint);

// Texts too long for column are cut at their end instead ("HTTP 错误 404 N…"):
// for a column whose start says the most.
void ElideAtEnd(QTableView* view, int column);

// Opens menu as a pop-up at the mouse pointer and returns at once; choosing
// an item triggers its QAction, dismissing it does nothing.
void PopUpMenu(QMenu* menu);
// The same at the view's current row (its first column's cell), or at the
// view's top left corner when there is none: for the Menu key and
// Shift+F10, which have no pointer position.
void PopUpMenuAtCurrentRow(QMenu* menu, QTableView* view);

// The window's native handle (QWidget::winId), creating it if need be.
std::uintptr_t GetWindowHandle(QWidget* window);

// The paths of the local files a drag carries (text/uri-list), in the order
// the drag lists them, as file-name bytes. Other URLs are skipped.
TextList LocalFilePaths(const QMimeData* mime);

// A drop target without appearance, Qt's way: the window it is registered
// on takes drops, and passes its dragEnterEvent, dragMoveEvent and
// dropEvent here. Child widgets that take no drops of their own (the list,
// its header) pass theirs on to the window. A drag that carries local files
// (text/uri-list) is accepted; each dropped file raises the file event with
// its path, one event per file, in the order the drop lists them. Every
// other drag is refused, and the cursor shows it.
//
//   void MyWindow::dragEnterEvent(QDragEnterEvent* e) { 拖放对象1.DragMove(e); }
//   void MyWindow::dragMoveEvent(QDragMoveEvent* e) { 拖放对象1.DragMove(e); }
//   void MyWindow::dropEvent(QDropEvent* e) { 拖放对象1.Drop(e); }
class DropTarget final {
 public:
  using FileEvent = std::function<void(const Text& path)>;

  void SetFileEvent(FileEvent onFile) { onFile_ = std::move(onFile); }
  // A drag entering or moving over the window (QDragEnterEvent is a
  // QDragMoveEvent).
  void DragMove(QDragMoveEvent* event) const;
  void Drop(QDropEvent* event) const;

 private:
  FileEvent onFile_;
};

// Lets the window with that native handle take drops for target. false when
// no window of this process has the handle.
bool RegisterDropWindow(DropTarget* target, std::uintptr_t handle);

// Shows window, then runs onCreated once, before any event reaches it.
void LoadStartWindow(QWidget* window, const std::function<void()>& onCreated);

// Dispatches events on the calling thread until the last window closes;
// returns the loop's exit code (0 after a close).
int RunMessageLoop();

// Ends the process with code, flushing the standard streams.
[[noreturn]] void EndProcess(int code);
