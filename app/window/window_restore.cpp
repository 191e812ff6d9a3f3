// The harvest window's list file at start: opened and read on a thread of
// its own while the window is already shown, the rows appended batch by
// batch; and the hold that keeps the rows still while they are restored or
// exported.
#include <QAction>
#include <QStatusBar>

#include <utility>

#include "app/window/harvest_window.h"
#include "app/window/window_text.h"
#include "runtime/files.h"

bool HarvestWindow::OpenListFile(const std::string& dataFolder) {
  // The lock is taken here: whether another window holds the folder is
  // answered before this one shows. The rest (the check reads the whole
  // file) is the restore's.
  listFilePath_ = JoinPath(dataFolder, kListFileName);
  StoreLock lock = LockStore(listFilePath_);
  // One window per folder: the store's lock says another one holds it.
  if (lock.heldBy != 0) return false;
  if (!lock.taken()) {
    listFilePath_.clear();
    ListFileWritten(lock.error);
    return true;
  }
  keepsListFile_ = true;
  HoldList();
  // Each event is queued to this window directly, never held: the hold is
  // the restore's own.
  restore_ = std::make_unique<ListRestore>(
      std::move(lock), [this](const std::string& error) { Post([this, error] { ListFileReport(error); }); },
      ListRestore::Events{
          .opened =
              [this](std::int64_t rows, std::vector<HarvestRow>&& room) {
                QMetaObject::invokeMethod(
                    this, [this, rows, room = std::move(room)]() mutable { RestoreOpened(rows, std::move(room)); },
                    Qt::QueuedConnection);
              },
          .rows =
              [this](std::vector<HarvestRow>&& rows) {
                QMetaObject::invokeMethod(
                    this, [this, rows = std::move(rows)]() mutable { RestoreBatch(std::move(rows)); },
                    Qt::QueuedConnection);
              },
          .ended =
              [this](RestoredList&& end) {
                // A shared owner: Qt may copy the call, and the store in it has one owner.
                auto owned = std::make_shared<RestoredList>(std::move(end));
                QMetaObject::invokeMethod(
                    this, [this, owned] { RestoreEnded(std::move(*owned)); }, Qt::QueuedConnection);
              },
      });
  EnableStarts();
  statusBar_->showMessage(QStringLiteral("正在读取列表…"));
  // Not the steps of an empty list: one is on its way.
  SetEmptyListHint(超级列表框1View, QStringLiteral("正在读取列表…"));
  return true;
}

void HarvestWindow::RestoreOpened(std::int64_t rows, std::vector<HarvestRow>&& room) {
  restoreTotal_ = rows;
  超级列表框1.AdoptRoom(std::move(room));
  if (rows > 0) statusBar_->showMessage(QStringLiteral("正在读取列表… 0 / %1 行").arg(rows));
}

void HarvestWindow::RestoreBatch(std::vector<HarvestRow>&& rows) {
  超级列表框1.AppendWholeRows(std::move(rows));
  if (restore_) restore_->BatchTaken();
  statusBar_->showMessage(
      QStringLiteral("正在读取列表… %1 / %2 行").arg(GetRowCount(超级列表框1)).arg(restoreTotal_));
}

void HarvestWindow::RestoreEnded(RestoredList&& end) {
  // Its thread's last act was to post this.
  restore_.reset();
  SetEmptyListHint(超级列表框1View, QString::fromUtf8(kEmptyListHint));
  ListStoreOpening& opening = end.opening;
  QString said;
  if (!opening.store) {
    ListFileWritten(opening.error);
  } else if (!opening.movedAsideTo.empty()) {
    said = FromUtf8(ConcatTexts("列表文件无法使用（", opening.movedReason, "），已移到 ", opening.movedAsideTo,
                                "，列表从空开始"));
  } else if (!end.readError.empty()) {
    // Damage further in: what was read stays, the file is left as it is
    // and nothing more is written to it.
    said = FromUtf8(ConcatTexts("列表文件读取失败：", end.readError));
    ListFileWritten(end.readError);
    opening.store.reset();
  } else if (end.rows > 0) {
    said = QStringLiteral("已恢复上次的 %1 行").arg(end.rows);
  }
  statusBar_->showMessage(said);
  if (opening.store) {
    if (opening.store->readOnly()) {
      // Shown as it was saved; changes stay in memory.
      ListFileWritten(ConcatTexts("只能读取：", opening.readOnlyReason));
    }
    listFile_ = std::move(opening.store);
  } else {
    keepsListFile_ = false;
  }
  // Rows taken in meanwhile come now, after the restored ones, and go to
  // the file after them.
  ReleaseList();
  EnableStarts();
}

void HarvestWindow::HoldList() { ++listHolds_; }

void HarvestWindow::ReleaseList() {
  if (listHolds_ == 0 || --listHolds_ > 0) return;
  std::vector<std::function<void()>> calls = std::move(heldCalls_);
  heldCalls_.clear();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (ListHeld()) {
      // A call held the list again: the rest wait for that hold, in order.
      heldCalls_.insert(heldCalls_.begin(), std::make_move_iterator(calls.begin() + static_cast<std::ptrdiff_t>(i)),
                        std::make_move_iterator(calls.end()));
      return;
    }
    calls[i]();
  }
}

void HarvestWindow::WhenListFree(std::function<void()> call) {
  if (ListHeld()) {
    heldCalls_.push_back(std::move(call));
  } else {
    call();
  }
}
