// The list's edits: 删除选中行, 删除重复行 and 清空列表 (after asking), each
// said in the status bar with how many rows went, and one level of 撤销删除
// that puts the rows the last one took back at their places. Rows change
// only while the list is editable (WindowList::Editable: no job under way,
// no thread reading them in place), in the list and in its file.
//
//   ListEdits edits(list, statusBar, window, [&] { EnableCommands(); });
//   edits.OnDeleteSelectedRows({2, 5});   // "删除了 2 行（Ctrl+Z 撤销）。共 8 行"
//   edits.OnUndoRemoval();                // "恢复了 2 行。共 10 行"
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QObject>

#include "domain/harvest_list.h"

class HarvestTableModel;
class QStatusBar;
class QWidget;
class WindowList;

class ListEdits final : public QObject {
 public:
  // undoChanged: whether there is a removal to undo has changed. The
  // question before a clear belongs to window.
  ListEdits(WindowList& list, QStatusBar* statusBar, QWidget* window, std::function<void()> undoChanged);

  // Removes the rows at these places (ascending).
  void OnDeleteSelectedRows(const std::vector<int>& ascendingRows);
  // Removes every row whose DOI an earlier row has (RepeatedRows).
  void OnRemoveDuplicateRows();
  // Removes every row, after asking when there are rows; the answer comes
  // back through the event loop (the question is opened, not exec()'d).
  void OnClearList();
  // Puts back the rows the last removal took, each at the place it had.
  void OnUndoRemoval();
  bool canUndo() const { return !removed_.empty(); }

 private:
  void RemoveRows(const std::vector<int>& ascendingRows);
  // The rows the last removal took, with their places (ascending), or the
  // whole list a clear took.
  void KeepForUndo(const std::vector<int>& ascendingRows);
  void KeepClearedForUndo(HarvestList&& all);

  WindowList& list_;
  HarvestTableModel& 超级列表框1;
  QStatusBar* statusBar_;
  QWidget* window_;
  std::function<void()> undoChanged_;
  std::vector<std::pair<int, HarvestRow>> removed_;
};
