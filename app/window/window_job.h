// A job under way in the window (engine/job.h): started over the rows a
// command chose, on a thread of its own. Its events come back to this
// thread in order, held while the rows are (WindowList::Post), and are
// shown as they come: the rows' cells, the status bar's messages, the
// progress bar and the permanent status part. When the job holds, the
// question ("继续采集" / "停止采集") is opened, not exec()'d; at its end the
// status bar sums it up.
//
//   WindowJob job(list, settings, {statusBar, panel, progressBar, window}, {.changed = Enable, .followRow = Follow});
//   job.StartJob({0, 1, 2}, /*pages=*/true, /*files=*/false);
//   job.OnStop();   // the request in flight is aborted
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QMessageBox>
#include <QPointer>

#include "engine/job.h"
#include "engine/plan.h"

class HarvestTableModel;
class QProgressBar;
class QStatusBar;
class QWidget;
class StatusPanel;
class WindowList;
class WindowSettings;

class WindowJob final : public QObject {
 public:
  // Where a job shows itself.
  struct View {
    QStatusBar* statusBar;
    StatusPanel* statusPanel;
    QProgressBar* progressBar;
    // The window the hold question and the warnings belong to.
    QWidget* window;
  };
  struct Events {
    // A job started or ended.
    std::function<void()> changed;
    // The job asks row's page now: the list may follow it.
    std::function<void(int row)> followRow;
    // The job ended or holds: title and the status bar's text, for a user
    // who looks elsewhere (none when the window closes).
    std::function<void(const QString& title, const QString& text)> told = {};
  };
  WindowJob(WindowList& list, WindowSettings& settings, View view, Events events);
  // Cancels the job under way and waits for its thread, and for the
  // write-back's.
  ~WindowJob() override;

  // A job over rows (their places in the list now): their pages (pages),
  // their files into folder (files). Asks for the mirror first when pages
  // are asked and none is set, or the setting is no host (after the reason);
  // the job starts once one is. Does nothing while a job is under way or
  // the list is being restored.
  void StartJob(const std::vector<int>& rows, bool pages, bool files, const std::string& folder = {},
                ResumeMode mode = ResumeMode::kFresh);
  // Cancels the job under way: its request in flight is aborted and its
  // wait ends at once.
  void OnStop();
  // The 设置 choice to wait after a hold changed: the job under way follows it.
  void HoldWaitsChanged();
  // The window closes: the job is cancelled, and its end shows nothing.
  void OnClose();

  // How the jobs reach the mirror and keep time (tests record the waits);
  // the real ones by default.
  void SetRunSeams(JobSeams seams) { seams_ = std::move(seams); }
  bool underWay() const { return job_ != nullptr; }
  // The job under way asks pages, or fetches files.
  bool running() const { return job_ != nullptr && jobPages_; }
  bool downloading() const { return job_ != nullptr && jobFiles_; }
  JobProgress Progress() const { return job_->Progress(); }
  // The question open while the job holds; null when none is.
  QMessageBox* holdQuestion() const { return holdBox_; }
  // The last job that asked pages fetched files too (继续 continues it the
  // same way); the folder the last files went to ("" before any).
  bool lastJobFiles() const { return lastJobFiles_; }
  const std::string& lastJobFolder() const { return lastJobFolder_; }

 private:
  // The progress bar at p's steps (StepsOf).
  void ShowSteps(const JobProgress& p);
  // Runs f here, in order, once the rows are free (WindowList::Post).
  template <typename F>
  void Post(F f);
  void FollowRow(int row) { events_.followRow(row); }
  void ShowProgress(const JobProgress& progress);
  void ShowWaiting(std::int64_t row, const Text& host, int secondsLeft);
  void RowAnswered(std::int64_t row, const HarvestRow& result, const JobProgress& progress);
  void FileAnswered(std::int64_t row, const HarvestRow& result, const JobProgress& progress);
  void AskHold(const Text& question);
  // After a job that saved files into folder: the copies of the reference
  // files imported with their PDFs linked (engine/write_back.h), written
  // into folder on a thread of their own from copies of the imported rows
  // whose files are there (none: nothing to write); what
  // was written follows shown in the status bar:
  // "下载完成：…；已写出 refs.pdf.bib（12 条附上 PDF）".
  void WritePdfsBack(const std::string& folder, Text shown);
  void WriteBackEnded(const Text& shown, const TextList& said);
  void JobEnded(const JobSummary& summary, const JobProgress& progress);

  WindowList& list_;
  HarvestTableModel& 超级列表框1;
  WindowSettings& settings_;
  QStatusBar* statusBar_;
  StatusPanel* statusPanel_;
  QProgressBar* progressBar_;
  QWidget* window_;
  Events events_;
  JobSeams seams_;
  // The job under way, and whether it asks pages, fetches files or both.
  std::unique_ptr<Job> job_;
  bool jobPages_ = false;
  bool jobFiles_ = false;
  // How the job under way treats rows with results.
  ResumeMode jobMode_ = ResumeMode::kFresh;
  bool lastJobFiles_ = false;
  std::string lastJobFolder_;
  std::thread writeBack_;
  QPointer<QMessageBox> holdBox_;
  bool closing_ = false;
};
