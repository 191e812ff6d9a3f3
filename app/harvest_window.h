// The harvest window: the report list of DOIs and links, its pop-up menu
// and the drop target that feeds it.
#pragma once

#include <QWidget>

#include "runtime/report_list.h"
#include "runtime/window.h"

class QMenu;
class QTableView;

class HarvestWindow final : public QWidget {
 public:
  // Builds the window and its units; nothing is shown yet (LoadStartWindow).
  explicit HarvestWindow(QWidget* parent = nullptr);

  // Binds the drop target to this window, list included.
  void OnWindowCreated();
  // Pops the menu up at the mouse pointer.
  void OnListRightClick();
  // Intake of one dropped file (intake.h).
  void OnFileDropped(const Text& path);
  // Writes both result files into the program's folder (export.h); files
  // that cannot be written are named, with the reason, in a warning box.
  void OnExportLinks();

  ListModel& list() { return 超级列表框1; }
  QTableView* listView() const { return 超级列表框1View; }
  QMenu* menu() const { return 菜单; }

 private:
  ListModel 超级列表框1;
  QTableView* 超级列表框1View;
  QMenu* 菜单;
  DropTarget 拖放对象1;
};
