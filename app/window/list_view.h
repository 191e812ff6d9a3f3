// The window's view of its rows: the report list over the table model, all
// rows or those of one kind (the filter, numbered by their place in the
// whole list); rows selected whole (Shift and Ctrl extend), Ctrl+C copying
// them as "DOI<TAB>link" lines; the row being asked followed unless the
// user scrolled in the last 10 seconds; the columns sharing a wider view
// (DOIs whole first, 说明 stretching, 文件 as wide as its texts); a row's details (double-click or
// Enter) in a dialog of its own, one per row.
//
//   ListView view(model, window, [&](int row) { OpenDetails(row); });
//   view.ShowFilter(1);                 // 找到链接
//   view.SelectedRows();                // places in the whole list, ascending
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QModelIndex>
#include <QObject>
#include <QPointer>

#include "app/window/row_details.h"

class HarvestTableModel;
class QTableView;
class QWidget;
class RowFilterModel;

class ListView final : public QObject {
 public:
  // The view is window's child; details asks for a row's details (the
  // window knows the folder its file went to).
  ListView(HarvestTableModel& model, QWidget* window, std::function<void(int row)> details);

  QTableView* view() const { return 超级列表框1View; }
  // A view's index as the list's row, and back: the view shows the list
  // itself, or the filter over it.
  int ListRow(const QModelIndex& viewIndex) const;
  QModelIndex ViewIndex(int row, int column = 0) const;
  // Shows the rows of kRowFilters[choice].
  void ShowFilter(int choice);
  // Scrolls to row, unless the user scrolled the list in the last 10
  // seconds.
  void FollowRow(int row);
  // The rows the selection covers, as places in the list, ascending.
  std::vector<int> SelectedRows() const;
  // Puts the selected rows on the clipboard, one "DOI<TAB>link" line each.
  void OnCopyRows();
  // The details of row in a non-modal dialog that follows the row's updates
  // (app/window/row_details.h); the one open for it comes to the front.
  // pdfFolder: where the row's file is or would be. Null for no such row.
  RowDetails* OpenRowDetails(int row, const std::string& pdfFolder, RowDetails::AttemptReader readAttempts = {});

 private:
  HarvestTableModel& 超级列表框1;
  QWidget* window_;
  QTableView* 超级列表框1View;
  RowFilterModel* filterModel_;
  // When the user last scrolled the list by hand; programmatic scrolls don't count.
  std::chrono::steady_clock::time_point userScrolledAt_{};
  bool followingRow_ = false;
  // The details dialogs open, at most one per row.
  std::vector<QPointer<RowDetails>> details_;
};
