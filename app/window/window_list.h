// The window's rows and their file: the table model the view shows, the
// list file they are kept in (opened and read at start on a thread of its
// own, then written as they change, off this thread), and the hold that
// keeps the rows still while a thread reads them in place. It shows what
// becomes of the file in the status bar and in a lasting warning label.
//
//   WindowList list(statusBar, warning, {.jobUnderWay = [&] { return job.underWay(); }, .changed = Enable});
//   list.OpenListFile(dataFolder);               // the rows come in batches
//   list.Post(this, [&] { ShowResult(row); });   // from any thread; runs once the rows are free
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "engine/write_back.h"
#include "gui/harvest_model.h"
#include "listfile/list_restore.h"
#include "listfile/list_store.h"

class QLabel;
class QStatusBar;

class WindowList final : public QObject {
 public:
  struct Events {
    // Whether a job is under way: its results address rows by their place.
    std::function<bool()> jobUnderWay;
    // Whether the list is being restored or held changed.
    std::function<void()> changed;
  };
  WindowList(QStatusBar* statusBar, QLabel* warning, Events events, QObject* parent = nullptr);
  // A restore stops where it is; the file gets every write asked for.
  ~WindowList() override;

  HarvestTableModel& model() { return 超级列表框1; }
  const HarvestTableModel& model() const { return 超级列表框1; }

  // Keeps the list in dataFolder/doi-harvest.sqlite3 from now on: the lock
  // is taken here, so whether another process holds the folder's file is
  // known before the window shows (false then, and no file used; *heldBy
  // and *holder, when given, say which: its pid, and kWindowHolder or
  // kCollectHolder).
  // The file is opened, checked and read on a thread of its own
  // (listfile/list_restore.h): the rows arrive in batches, the status bar
  // counting them ("正在读取列表… 120000 / 1000000 行"), and the list is held
  // until the last is in. A file that is corrupt, damaged or of a newer
  // version is moved aside and the list starts empty; one that cannot be
  // read leaves the list in memory; one that can be read but not written
  // shows its rows with a lasting warning. Called once, before any row is
  // taken in.
  bool OpenListFile(const std::string& dataFolder, long* heldBy = nullptr, std::string* holder = nullptr);
  // The list file's rows are still being read.
  bool restoring() const { return restore_ != nullptr; }
  // The list file's path; "" when the list is kept in memory only.
  const std::string& listFilePath() const { return listFilePath_; }
  // The warning kept while the list file cannot be written; "" when none.
  QString ListFileWarning() const;
  // The list file; null while it is being opened, and when there is none.
  ListStore* listFile() const { return listFile_.get(); }
  // Whether rows taken in go to a list file, now or once it is open; any
  // thread.
  bool keepsListFile() const { return keepsListFile_; }

  // Runs f on receiver's thread after every call posted before it, and
  // after the rows are free again when they are held; dropped with
  // receiver. From any thread.
  template <typename F>
  void Post(QObject* receiver, F f);
  // While the rows are held (being restored, or read by a thread in place)
  // posted calls wait, in order, and no edit changes them; ReleaseList runs
  // the calls once the last hold ends.
  void HoldList();
  void ReleaseList();
  bool ListHeld() const { return listHolds_ > 0; }
  // Rows may be removed or put back: no job under way, rows not held.
  bool Editable() const;
  // A job is under way (Events::jobUnderWay).
  bool jobUnderWay() const { return events_.jobUnderWay(); }

  // Rows appended (AppendRows) and, with the list file, taken into it
  // (ListStore::Take); stored holds the same lines, copied off this thread.
  void Append(TextList&& lines, std::vector<std::string>&& stored);
  // Rows an import found, their sources set, appended the same way; stored
  // and storedSources are their DOIs and sources for the file.
  void AppendFound(std::vector<HarvestRow>&& rows, std::vector<std::string>&& stored,
                   std::vector<std::string>&& storedSources);
  // A file imported whole (导入参考文献…), with its SHA-256 then: kept here and
  // in the list file, for writing its PDFs back (engine/write_back.h).
  void RememberImport(ImportedFile file);
  // The files imported since the window started, and, with a list file, those
  // it kept from before, the newer digest winning. Any thread but this one:
  // it waits for the list file's thread.
  std::vector<ImportedFile> Imports(std::vector<ImportedFile> here) const;
  // The files imported since the window started.
  const std::vector<ImportedFile>& importsHere() const { return imports_; }
  // The rows at these places (ascending) removed, from the file too.
  void RemoveRows(const std::vector<int>& ascendingRows);
  // Every row taken out of the list and the file, and given back.
  HarvestList TakeAll();
  // The undo of removals: rows (the whole list as it is to be) in place of
  // every row there is; in the file, stored (the rows put back, at their
  // places) go in between the others (ListStore::Insert).
  void PutBack(std::vector<PlacedRow> stored, HarvestList&& rows);
  // The job under way has ended: the file is written whole again when
  // writes failed during it.
  void JobEnded();

 private:
  // The restore's events, on this thread.
  void RestoreOpened(std::int64_t rows, std::vector<HarvestRow>&& room);
  void RestoreBatch(std::vector<HarvestRow>&& rows);
  void RestoreEnded(RestoredList&& end);
  void WhenListFree(std::function<void()> call);
  // Shows or clears the list file's warning.
  void ListFileWritten(const std::string& error);
  // Each write's report, on this thread: the first write that succeeds
  // after one failed brings the whole list into the file again (after the
  // job under way).
  void ListFileReport(const std::string& error);
  // Writes the whole list in place of the file's rows.
  void ResyncListFile();

  HarvestTableModel 超级列表框1;
  QStatusBar* statusBar_;
  QLabel* listFileWarning_;
  Events events_;
  std::unique_ptr<ListStore> listFile_;
  // Read on the intake's thread, while the file may still be opening.
  std::atomic<bool> keepsListFile_{false};
  // The list file being opened and read, and how many rows it holds.
  std::unique_ptr<ListRestore> restore_;
  std::int64_t restoreTotal_ = 0;
  std::string listFilePath_;
  int listHolds_ = 0;
  std::vector<std::function<void()>> heldCalls_;
  // A write of the list file failed and none has succeeded since.
  bool listFileFailing_ = false;
  // The list file is to be written whole again once the job has ended.
  bool resyncDue_ = false;
  std::vector<ImportedFile> imports_;
};

template <typename F>
void WindowList::Post(QObject* receiver, F f) {
  // Queued: calls from another thread arrive in the order they were made.
  QMetaObject::invokeMethod(
      receiver, [this, f = std::move(f)]() mutable { WhenListFree(std::move(f)); }, Qt::QueuedConnection);
}
