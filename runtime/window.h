// Window, list view, pop-up menu, drop target and message loop over Qt
// Widgets. The rows themselves live in report_list.h and need no screen.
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
#include <string>

#include <QObject>

#include "runtime/text.h"

class ListModel;
class QEvent;
class QMenu;
class QMimeData;
class QTableView;
class QWidget;

// A view of list as a report list: a QTableView with a header of column
// titles, one column per model column, widths as given (pixels), whole-row
// selection, fixed row heights and no per-row widgets or records, so a
// million rows scroll smoothly. The view never sorts or edits.
// Right-clicks anywhere in it and the keyboard's context-menu key emit
// QWidget::customContextMenuRequested. The view belongs to parent.
QTableView* CreateReportView(ListModel* list, std::initializer_list<int> columnWidths,
                             QWidget* parent);

// Opens menu as a pop-up at the mouse pointer and returns at once; choosing
// an item triggers its QAction, dismissing it does nothing.
void PopUpMenu(QMenu* menu);

// The window's native handle (QWidget::winId), creating it if need be.
std::uintptr_t GetWindowHandle(QWidget* window);

// The paths of the local files a drag carries (text/uri-list), in the order
// the drag lists them, as file-name bytes. Other URLs are skipped.
TextList LocalFilePaths(const QMimeData* mime);

// A drop target without appearance. Once registered on a window, every drag
// that carries local files (text/uri-list) is accepted anywhere on the window,
// child widgets included; each dropped file raises the file event with its
// path, one event per file, in the order the drop lists them. Every other
// drag is refused, and the cursor shows it.
class DropTarget final : public QObject {
 public:
  using FileEvent = std::function<void(const Text& path)>;

  explicit DropTarget(QObject* parent = nullptr);
  void SetFileEvent(FileEvent onFile) { onFile_ = std::move(onFile); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FileEvent onFile_;
};

// Binds target to the window with that native handle and to every widget in
// it at this moment. false when no window of this process has the handle.
bool RegisterDropWindow(DropTarget* target, std::uintptr_t handle);

// Shows window, then runs onCreated once, before any event reaches it.
void LoadStartWindow(QWidget* window, const std::function<void()>& onCreated);

// Dispatches events on the calling thread until the last window closes;
// returns the loop's exit code (0 after a close).
int RunMessageLoop();

// Ends the process with code, flushing the standard streams.
[[noreturn]] void EndProcess(int code);

// A Delay function (see delay.h) that keeps the window's events flowing
// while it waits: SetDelayFunction(PumpingDelay). Returns early when the
// application is quitting.
void PumpingDelay(int ms);

// Ends the PumpingDelay under way at once; nothing when none is.
void EndPumpingDelay();
