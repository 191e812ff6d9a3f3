/*
 * Removes rows through WindowList and keeps what the last removal took in removed_, so that one
 * undo can put it back. Deleting the selection and deleting duplicates both go through RemoveRows,
 * which records each row with its place before list_ removes it. Clearing takes the whole list
 * from list_ and moves it into removed_. Each new removal replaces the previous record, and
 * undoChanged_ is called whenever removed_ is set or emptied. OnUndoRemoval merges the kept rows
 * back into the current rows by place and hands the merged list, together with the rows' stored
 * form, to list_.PutBack.
 */
#include "app/window/list_edits.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

#include <utility>

#include "app/window/window_list.h"
#include "gui/harvest_model.h"
#include "listfile/row_store.h"

ListEdits::ListEdits(WindowList& list, QStatusBar* statusBar, QWidget* window, std::function<void()> undoChanged)
    : list_(list),
      超级列表框1(list.model()),
      statusBar_(statusBar),
      window_(window),
      undoChanged_(std::move(undoChanged)) {}

// KeepForUndo must read the rows before list_.RemoveRows shifts the places.
void ListEdits::RemoveRows(const std::vector<int>& ascendingRows) {
  if (!list_.Editable() || ascendingRows.empty()) return;
  KeepForUndo(ascendingRows);
  list_.RemoveRows(ascendingRows);
}

void ListEdits::OnDeleteSelectedRows(const std::vector<int>& rows) {
  if (rows.empty() || !list_.Editable()) return;
  RemoveRows(rows);
  statusBar_->showMessage(QStringLiteral("删除了 %1 行（Ctrl+Z 撤销）。共 %2 行").arg(rows.size()).arg(GetRowCount(超级列表框1)));
}

void ListEdits::OnRemoveDuplicateRows() {
  if (!list_.Editable()) return;
  // RepeatedRows' places go straight to RemoveRows, which takes them as ascending.
  const std::vector<int> repeated = RepeatedRows(超级列表框1.list());
  if (repeated.empty()) {
    statusBar_->showMessage(QStringLiteral("没有重复的 DOI。共 %1 行").arg(GetRowCount(超级列表框1)));
    return;
  }
  RemoveRows(repeated);
  statusBar_->showMessage(QStringLiteral("删除了 %1 行重复的 DOI（Ctrl+Z 撤销）。共 %2 行")
                              .arg(repeated.size())
                              .arg(GetRowCount(超级列表框1)));
}

void ListEdits::OnClearList() {
  if (!list_.Editable()) return;
  // Checked again because clear may run later, from the dialog's answer, after a job has started.
  // The count is taken before the rows go.
  const auto clear = [this] {
    if (!list_.Editable()) return;
    const int rows = GetRowCount(超级列表框1);
    KeepClearedForUndo(list_.TakeAll());
    statusBar_->showMessage(rows == 0 ? QStringLiteral("共 0 行") : QStringLiteral("清空了 %1 行（Ctrl+Z 撤销）").arg(rows));
  };
  // An empty list is not asked about: clear shows "共 0 行", and KeepClearedForUndo leaves the
  // earlier removal undoable.
  if (GetRowCount(超级列表框1) == 0) {
    clear();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("清空列表"),
                              QStringLiteral("清空列表中的 %1 行？").arg(GetRowCount(超级列表框1)),
                              QMessageBox::Yes | QMessageBox::No, window_);
  box->setDefaultButton(QMessageBox::No);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("清空"));
  box->button(QMessageBox::No)->setText(QStringLiteral("取消"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, this, [box, clear] {
    // Only 清空 clears; 取消 or closing the box leaves the list as it is.
    if (box->standardButton(box->clickedButton()) == QMessageBox::Yes) clear();
  });
  box->open();
}

void ListEdits::KeepForUndo(const std::vector<int>& ascendingRows) {
  removed_.clear();
  removed_.reserve(ascendingRows.size());
  const HarvestList& list = 超级列表框1.list();
  // Rows are copied here, not moved, because list_.RemoveRows still removes them from the list
  // afterwards.
  for (const int row : ascendingRows) removed_.emplace_back(row, list.rows[static_cast<std::size_t>(row)]);
  undoChanged_();
}

void ListEdits::KeepClearedForUndo(HarvestList&& all) {
  // Clearing an empty list takes nothing: the last removal stays undoable.
  if (all.rows.empty()) return;
  // The rows move here whole: a cleared million costs no copy.
  removed_.clear();
  removed_.reserve(all.rows.size());
  for (std::size_t i = 0; i < all.rows.size(); ++i) removed_.emplace_back(static_cast<int>(i), std::move(all.rows[i]));
  undoChanged_();
}

void ListEdits::OnUndoRemoval() {
  // Not while a job's results address rows by their place, nor while an
  // export reads them in place.
  if (!list_.Editable() || removed_.empty()) return;
  // The rows kept go back between the others, each at the place it had; in
  // the list file too, where the rows between keep their attempts.
  std::vector<PlacedRow> stored;
  stored.reserve(removed_.size());
  // The stored form is built first, while removed_ still holds the rows that the merge below moves
  // out.
  for (const auto& [place, row] : removed_) stored.push_back({.pos = place, .row = StoredFormOf(row)});
  const HarvestList& now = 超级列表框1.list();
  HarvestList merged;
  merged.rows.reserve(now.rows.size() + removed_.size());
  std::size_t kept = 0;
  // Example: rows A B C D E with B and D removed leave removed_ {(1,B), (3,D)} and now [A, C, E].
  // A is copied and B placed, then C is copied and D placed, then E follows: [A, B, C, D, E]. A
  // place past the rows left simply appends.
  for (auto& [place, row] : removed_) {
    while (static_cast<int>(merged.rows.size()) < place && kept < now.rows.size()) merged.rows.push_back(now.rows[kept++]);
    merged.rows.push_back(std::move(row));
  }
  while (kept < now.rows.size()) merged.rows.push_back(now.rows[kept++]);
  // Counted before removed_ is emptied, for the message.
  const std::size_t back = removed_.size();
  removed_.clear();
  undoChanged_();
  list_.PutBack(std::move(stored), std::move(merged));
  statusBar_->showMessage(QStringLiteral("恢复了 %1 行。共 %2 行").arg(back).arg(GetRowCount(超级列表框1)));
}
