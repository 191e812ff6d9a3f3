// The harvest window: the report list of DOIs and links, its pop-up menu,
// the drop target that feeds it, the mirror setting and the run's status.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "runtime/report_list.h"
#include "runtime/window.h"

class QAction;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QStatusBar;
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
  // The collection run over the rows there are now (collect.h), with the
  // window live throughout. Asks for the mirror first when none is set;
  // does nothing while a run is under way.
  void OnCollectLinks();
  // Ends the run under way after its current request.
  void OnStopCollecting();
  // Writes both result files into the program's folder (export.h); files
  // that cannot be written are named, with the reason, in a warning box.
  void OnExportLinks();
  // Asks for the mirror host, showing the current one; a valid answer is
  // saved and used from then on. false when the user cancels.
  bool OnSetMirror();

  // The --mirror option of the command line; it beats the environment
  // variable and the saved setting.
  void SetMirrorOption(std::optional<std::string> host) { mirrorOption_ = std::move(host); }
  // The mirror host in force now; "" when none is set.
  Text MirrorHost() const;
  bool running() const { return running_; }

  ListModel& list() { return 超级列表框1; }
  QTableView* listView() const { return 超级列表框1View; }
  QMenu* menu() const { return 菜单; }
  QMenuBar* menuBar() const { return menuBar_; }
  QStatusBar* statusBar() const { return statusBar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void RunStarted();
  void RunEnded();

  ListModel 超级列表框1;
  QTableView* 超级列表框1View;
  QMenu* 菜单;
  DropTarget 拖放对象1;
  QAction* collectAction_;
  QAction* stopAction_;
  QMenuBar* menuBar_;
  QStatusBar* statusBar_;
  std::optional<std::string> mirrorOption_;
  bool running_ = false;
  bool stopRequested_ = false;
  bool closing_ = false;
};
