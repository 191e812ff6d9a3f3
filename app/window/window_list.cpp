#include "app/window/window_list.h"

#include <QLabel>
#include <QStatusBar>

#include <algorithm>
#include <utility>

#include "app/window/window_text.h"
#include "listfile/row_store.h"
#include "runtime/files.h"

namespace {

// Every row in its stored form, for the whole list written in place of the
// file's rows.
std::vector<StoreRow> StoredForms(const HarvestList& list) {
  std::vector<StoreRow> rows;
  rows.reserve(list.rows.size());
  for (const HarvestRow& row : list.rows) rows.push_back(StoredFormOf(row));
  return rows;
}

}  // namespace

WindowList::WindowList(QStatusBar* statusBar, QLabel* warning, Events events, QObject* parent)
    : QObject(parent),
      超级列表框1("DOI", "下载链接"),
      statusBar_(statusBar),
      listFileWarning_(warning),
      events_(std::move(events)) {}

WindowList::~WindowList() {
  // The restore's thread posts here: it stops first. The file gets every
  // write asked for before it closes.
  restore_.reset();
  listFile_.reset();
}

bool WindowList::OpenListFile(const std::string& dataFolder, long* heldBy, std::string* holder) {
  // The lock is taken here: whether another window holds the folder is
  // answered before this one shows. The rest (the check reads the whole
  // file) is the restore's.
  listFilePath_ = JoinPath(dataFolder, kListFileName);
  StoreLock lock = LockStore(listFilePath_, kWindowHolder);
  // One window per folder: the store's lock says another one holds it.
  if (lock.heldBy != 0) {
    if (heldBy) *heldBy = lock.heldBy;
    if (holder) *holder = lock.holder;
    return false;
  }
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
      std::move(lock), [this](const std::string& error) { Post(this, [this, error] { ListFileReport(error); }); },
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
  events_.changed();
  statusBar_->showMessage(QStringLiteral("正在读取列表…"));
  return true;
}

void WindowList::RestoreOpened(std::int64_t rows, std::vector<HarvestRow>&& room) {
  restoreTotal_ = rows;
  超级列表框1.AdoptRoom(std::move(room));
  if (rows > 0) statusBar_->showMessage(QStringLiteral("正在读取列表… 0 / %1 行").arg(rows));
}

void WindowList::RestoreBatch(std::vector<HarvestRow>&& rows) {
  超级列表框1.AppendWholeRows(std::move(rows));
  if (restore_) restore_->BatchTaken();
  statusBar_->showMessage(
      QStringLiteral("正在读取列表… %1 / %2 行").arg(GetRowCount(超级列表框1)).arg(restoreTotal_));
}

void WindowList::RestoreEnded(RestoredList&& end) {
  // Its thread's last act was to post this.
  restore_.reset();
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
  events_.changed();
}

void WindowList::HoldList() { ++listHolds_; }

void WindowList::ReleaseList() {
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

void WindowList::WhenListFree(std::function<void()> call) {
  if (ListHeld()) {
    heldCalls_.push_back(std::move(call));
  } else {
    call();
  }
}

void WindowList::ListFileWritten(const std::string& error) {
  if (error.empty()) {
    listFileWarning_->hide();
    listFileWarning_->clear();
    return;
  }
  listFileWarning_->setText(FromUtf8(ConcatTexts("列表文件无法写入（", error, "），改动只在内存中")));
  listFileWarning_->setToolTip(listFileWarning_->text());
  listFileWarning_->show();
}

void WindowList::ListFileReport(const std::string& error) {
  if (listFile_ && listFile_->readOnly()) return;
  if (!error.empty()) {
    listFileFailing_ = true;
  } else if (listFileFailing_) {
    // Writes that failed left the file behind the list, and the ones that
    // worked since may have landed on the wrong rows. A job under way keeps
    // its own rows' results; the list is written whole once it has ended
    // and all its results are shown.
    listFileFailing_ = false;
    if (jobUnderWay()) {
      resyncDue_ = true;
    } else {
      ResyncListFile();
    }
  }
  ListFileWritten(error);
}

void WindowList::ResyncListFile() {
  resyncDue_ = false;
  if (!listFile_) return;
  listFile_->Replace(StoredForms(超级列表框1.list()));
}

QString WindowList::ListFileWarning() const {
  return listFileWarning_->isHidden() ? QString() : listFileWarning_->text();
}

bool WindowList::Editable() const { return !jobUnderWay() && !ListHeld(); }

void WindowList::Append(TextList&& lines, std::vector<std::string>&& stored) {
  AppendRows(超级列表框1, std::move(lines));
  if (listFile_) listFile_->Take(std::move(stored));
}

void WindowList::AppendFound(std::vector<HarvestRow>&& rows, std::vector<std::string>&& stored,
                             std::vector<std::string>&& storedSources) {
  超级列表框1.AppendWholeRows(std::move(rows));
  if (listFile_) listFile_->Take(std::move(stored), std::move(storedSources));
}

void WindowList::RememberImport(ImportedFile file) {
  std::erase_if(imports_, [&file](const ImportedFile& had) { return had.path == file.path; });
  if (listFile_) listFile_->RememberImport(file.path, file.sha256);
  imports_.push_back(std::move(file));
}

std::vector<ImportedFile> WindowList::Imports(std::vector<ImportedFile> here) const {
  std::vector<StoredImport> kept;
  std::string error;
  // What cannot be read leaves the files imported since the start.
  if (listFile_ && listFile_->ReadImports(&kept, &error)) {
    for (StoredImport& file : kept) {
      const bool newer = std::ranges::any_of(here, [&file](const ImportedFile& f) { return f.path == file.path; });
      if (!newer) here.push_back({std::move(file.path), std::move(file.sha256)});
    }
  }
  return here;
}

void WindowList::RemoveRows(const std::vector<int>& ascendingRows) {
  if (listFile_) listFile_->Delete(ascendingRows);
  超级列表框1.RemoveRows(ascendingRows);
}

HarvestList WindowList::TakeAll() {
  if (listFile_) listFile_->Clear();
  if (GetRowCount(超级列表框1) == 0) return {};
  return 超级列表框1.TakeList();
}

void WindowList::PutBack(std::vector<PlacedRow> stored, HarvestList&& rows) {
  if (listFile_) listFile_->Insert(std::move(stored));
  超级列表框1.ReplaceList(std::move(rows));
}

void WindowList::JobEnded() {
  if (resyncDue_) ResyncListFile();
}
