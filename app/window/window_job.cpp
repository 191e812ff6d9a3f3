#include "app/window/window_job.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/window/status_panel.h"
#include "app/window/window_dialogs.h"
#include "app/window/window_list.h"
#include "app/window/window_settings.h"
#include "app/window/window_text.h"
#include "domain/mirror.h"
#include "engine/collect.h"
#include "engine/progress.h"
#include "domain/outcome.h"
#include "engine/write_back.h"
#include "runtime/files.h"

namespace {

// "保存 m 个 PDF，跳过 s 个，失败 f 个".
Text FileCounts(const JobProgress& p) {
  return ConcatTexts("保存 ", std::to_string(p.filesSaved), " 个 PDF，跳过 ", std::to_string(p.filesThere), " 个，失败 ",
                     std::to_string(p.filesFailed), " 个");
}

}  // namespace

WindowJob::WindowJob(WindowList& list, WindowSettings& settings, View view, Events events)
    : list_(list),
      超级列表框1(list.model()),
      settings_(settings),
      statusBar_(view.statusBar),
      statusPanel_(view.statusPanel),
      progressBar_(view.progressBar),
      window_(view.window),
      events_(std::move(events)) {}

WindowJob::~WindowJob() {
  if (writeBack_.joinable()) writeBack_.join();
}

template <typename F>
void WindowJob::Post(F f) {
  // Dropped with this object; its job has ended by then.
  list_.Post(this, std::move(f));
}

void WindowJob::StartJob(const std::vector<int>& rows, bool pages, bool files, const std::string& folder,
                         ResumeMode mode) {
  if (job_ || list_.restoring()) return;
  TextList hosts;
  if (pages) {
    const Text setting = settings_.MirrorHost();
    std::string why;
    if (setting.empty() || !ParseMirrorHosts(setting, &hosts, &why)) {
      // Asked first (after the reason, when the setting is bad); the job
      // starts once a mirror is set, unless another one has meanwhile.
      auto again = [this, rows, pages, files, folder, mode] { StartJob(rows, pages, files, folder, mode); };
      if (why.empty()) {
        settings_.OnSetMirror(std::move(again));
      } else {
        ShowWarning(window_, QStringLiteral("镜像地址"), FromUtf8(why),
                    [this, again = std::move(again)] { settings_.OnSetMirror(again); });
      }
      return;
    }
  }

  // Each result addresses its row in the list file: every row must be there
  // first, also those of a file still being taken in.
  ListStore* listFile = list_.listFile();
  if (listFile) listFile->Flush();

  // The hooks run on the job's thread and read the job's progress; the cell
  // names the job once it is made (job_ itself is this thread's).
  const auto current = std::make_shared<Job*>(nullptr);
  JobHooks hooks{
      .rowStarted =
          [this, current](std::int64_t index, const Text&) {
            Post([this, index, progress = (*current)->Progress()] {
              超级列表框1.SetFetching(static_cast<int>(index), true);
              FollowRow(static_cast<int>(index));
              ShowProgress(progress);
            });
          },
      .waiting =
          [this](std::int64_t index, std::string_view host, int secondsLeft) {
            Post([this, index, host = Text(host), secondsLeft] { ShowWaiting(index, host, secondsLeft); });
          },
      .rowDone =
          [this, current](const RowDone& done) {
            Post([this, index = done.index, row = done.row, progress = (*current)->Progress()] {
              RowAnswered(index, row, progress);
            });
          },
      .fileStarted =
          [this, current](std::int64_t, const Text&, const Text&) { Post([this, progress = (*current)->Progress()] { ShowProgress(progress); }); },
      .fileProgress =
          [this, current, lastShown = std::chrono::steady_clock::time_point()](std::int64_t, std::uint64_t) mutable {
            // Told often, shown at most this often: the status line, not every read.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastShown < std::chrono::milliseconds(200)) return;
            lastShown = now;
            Post([this, progress = (*current)->Progress()] { ShowProgress(progress); });
          },
      .fileDone =
          [this, current](const FileDone& done) {
            Post([this, index = done.index, row = done.row, progress = (*current)->Progress()] {
              FileAnswered(index, row, progress);
            });
          },
      .holding = [this](const Text& question) { Post([this, question] { AskHold(question); }); },
      .holdWaiting =
          [this](const Text& question, int secondsLeft) {
            Post([this, text = HoldWaitText(question, secondsLeft)] {
              if (job_ && !closing_) statusBar_->showMessage(FromUtf8(ConcatTexts(text, "（按 Esc 停止）")));
            });
          },
      .ended =
          [this, current](const JobSummary& summary) {
            Post([this, summary, progress = (*current)->Progress()] { JobEnded(summary, progress); });
          },
  };
  jobPages_ = pages;
  jobFiles_ = files;
  jobMode_ = mode;
  if (pages) lastJobFiles_ = files;
  if (files) lastJobFolder_ = folder;
  job_ = std::make_unique<Job>(JobOptions{.mirrors = MirrorsOf(hosts),
                                          .download = files,
                                          .pdfFolder = folder,
                                          .holdWaits = settings_.holdWaits(),
                                          .mode = mode,
                                          .pages = pages,
                                          .proxy = settings_.proxy()},
                               std::move(hooks), seams_, listFile);
  *current = job_.get();
  job_->AddPlaces(超级列表框1.list(), rows);
  job_->Close();
  progressBar_->setRange(0, std::max<int>(1, static_cast<int>(rows.size())));
  progressBar_->setValue(0);
  progressBar_->show();
  if (!pages) statusBar_->showMessage(QStringLiteral("开始下载到 %1").arg(FileName(folder)));
  job_->Start();
  events_.changed();
}

void WindowJob::ShowProgress(const JobProgress& p) {
  if (!job_ || closing_) return;
  QString text;
  if (jobPages_) {
    // Counted in the job's own rows: a job over the rows without a link
    // counts only those.
    text = QStringLiteral("正在采集第 %1/%2 行，已找到 %3 个链接")
               .arg(std::min(p.done + 1, p.rows))
               .arg(p.rows)
               .arg(p.counts.found);
    if (p.asked > 0) text += QStringLiteral("，剩余约 %1").arg(FromUtf8(FormatDuration(TimeLeft(p))));
  }
  if (p.fileUnderWay) {
    using namespace std::chrono;
    const double elapsed = duration<double>(JobProgress::Clock::now() - p.fileStarted).count();
    const double mib = static_cast<double>(p.fileBytes) / (1024.0 * 1024.0);
    if (!text.isEmpty()) text += QStringLiteral("；");
    text += QStringLiteral("正在下载 %1：%2 MB，%3 MB/s，已保存 %4 个")
                .arg(FromUtf8(p.fileName))
                .arg(mib, 0, 'f', 1)
                .arg(elapsed > 0 ? mib / elapsed : 0.0, 0, 'f', 1)
                .arg(p.filesSaved);
  }
  if (!text.isEmpty()) statusBar_->showMessage(text);
  statusPanel_->ShowJob(p);
  ShowSteps(p);
}

void WindowJob::ShowSteps(const JobProgress& p) {
  const JobSteps steps = StepsOf(p);
  // Never back: a late message (posted before one already shown) is passed over.
  progressBar_->setRange(0, static_cast<int>(std::max<std::int64_t>(1, steps.total)));
  progressBar_->setValue(std::max(progressBar_->value(), static_cast<int>(steps.done)));
  progressBar_->show();
}

void WindowJob::HoldWaitsChanged() {
  if (job_) job_->SetHoldWaits(settings_.holdWaits());
}

void WindowJob::ShowWaiting(std::int64_t row, const Text& host, int secondsLeft) {
  statusBar_->showMessage(QStringLiteral("镜像 %1 限流，%2 秒后重试第 %3 行")
                              .arg(FromUtf8(host))
                              .arg(secondsLeft)
                              .arg(row + 1));
}

void WindowJob::RowAnswered(std::int64_t row, const HarvestRow& result, const JobProgress& p) {
  超级列表框1.ReplaceRow(static_cast<int>(row), result);
  if (!job_ || closing_) return;
  // The counts show as soon as the row has its result, not only when the
  // next row starts.
  statusBar_->showMessage(QStringLiteral("已采集 %1/%2 行：%3")
                              .arg(RowsAnswered(p))
                              .arg(p.rows)
                              .arg(FromUtf8(CountsApart(p.counts))));
  statusPanel_->ShowJob(p);
  ShowSteps(p);
}

void WindowJob::FileAnswered(std::int64_t row, const HarvestRow& result, const JobProgress& p) {
  超级列表框1.ReplaceRow(static_cast<int>(row), result);
  const FileOutcome& file = result.file();
  if (!job_ || closing_) return;
  statusBar_->showMessage(QStringLiteral("已下载 %1/%2 个文件：%3 %4")
                              .arg(p.filesSaved + p.filesThere + p.filesFailed)
                              .arg(p.rows)
                              .arg(FromUtf8(file.name))
                              .arg(FromUtf8(file.reason)));
  statusPanel_->ShowJob(p);
  ShowSteps(p);
}

void WindowJob::AskHold(const Text& question) {
  if (!job_ || closing_) return;
  // Opened, not exec()'d: the job waits for the answer on its own thread
  // and this thread runs no nested loop.
  auto* box = new QMessageBox(QMessageBox::Warning, jobPages_ ? QStringLiteral("采链接") : QStringLiteral("下载 PDF"),
                              FromUtf8(question), QMessageBox::NoButton, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* goOn = box->addButton(QStringLiteral("继续采集"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("停止采集"), QMessageBox::RejectRole);
  box->setCheckBox(new QCheckBox(QString::fromUtf8(kHoldWaitsChoice), box));
  QObject::connect(box, &QMessageBox::finished, this, [this, box, goOn] {
    holdBox_ = nullptr;
    const bool going = box->clickedButton() == goOn;
    // Ticked and going on: this job and the next ones wait by themselves.
    if (going && box->checkBox()->isChecked()) {
      settings_.SetHoldWaits(true);
      if (job_) job_->SetHoldWaits(true);
    }
    if (job_) job_->AnswerHold(going);
  });
  holdBox_ = box;
  statusBar_->showMessage(FromUtf8(question));
  box->open();
  if (events_.told) events_.told(box->windowTitle() + QStringLiteral("：已暂停"), FromUtf8(question));
}

void WindowJob::JobEnded(const JobSummary& summary, const JobProgress& p) {
  // The job's last act was to post this; its thread is ending.
  job_.reset();
  const bool pages = jobPages_;
  const bool files = jobFiles_;
  jobPages_ = jobFiles_ = false;
  if (holdBox_) holdBox_->close();
  progressBar_->hide();
  events_.changed();
  list_.JobEnded();
  if (closing_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(JobProgress::Clock::now() - p.started);
  Text text;
  if (pages) {
    text = ConcatTexts(summary.completed ? "采集完成" : "采集已停止", "：访问 ", std::to_string(p.Requested()), " 行，找到 ",
                       std::to_string(p.counts.found), " 个链接，用时 ", FormatDuration(elapsed), "（",
                       CountsApart(p.counts), "）");
    if (files) text = ConcatTexts(std::move(text), "；", FileCounts(p));
  } else {
    text = ConcatTexts(summary.completed ? "下载完成：" : "下载已停止：", FileCounts(p));
    if (!summary.heldAt.empty()) text = ConcatTexts("下载已停止：", summary.heldAt, "；", FileCounts(p));
  }
  statusBar_->showMessage(FromUtf8(text));
  if (events_.told) events_.told(pages ? QStringLiteral("采链接") : QStringLiteral("下载 PDF"), FromUtf8(text));
  if (files && p.filesSaved + p.filesThere > 0) WritePdfsBack(lastJobFolder_, std::move(text));
}

void WindowJob::WritePdfsBack(const std::string& folder, Text shown) {
  // One at a time: a job that ends while the last copies are being written
  // leaves its own to the next.
  if (writeBack_.joinable()) return;
  // Only imported rows with their file there count: copies of those go to
  // the thread, so the list is never held (no edit waits for the copies).
  HarvestList linked;
  for (const HarvestRow& row : 超级列表框1.list().rows) {
    if (!row.source().empty() && FileIsThere(row.file().kind)) linked.rows.push_back(row);
  }
  if (linked.rows.empty()) return;
  writeBack_ = std::thread([this, folder, shown = std::move(shown), here = list_.importsHere(),
                            linked = std::move(linked)]() mutable {
    const std::vector<ImportedFile> files = list_.Imports(std::move(here));
    // The copies go beside the job's pdf/ folder, where collect writes them too.
    const std::string jobFolder = std::filesystem::path(folder).parent_path().string();
    const TextList said = WritePdfLinksBack(files, linked, folder, jobFolder);
    QMetaObject::invokeMethod(
        this, [this, shown = std::move(shown), said] { WriteBackEnded(shown, said); }, Qt::QueuedConnection);
  });
}

void WindowJob::WriteBackEnded(const Text& shown, const TextList& said) {
  // Its thread's last act was to post this.
  writeBack_.join();
  if (!said.empty() && !closing_) statusBar_->showMessage(FromUtf8(ConcatTexts(shown, "；", JoinTexts(said, "；"))));
}

void WindowJob::OnStop() {
  if (job_) job_->Cancel();
}

void WindowJob::OnClose() {
  if (job_) {
    // The job ends with the window: the request in flight is aborted and
    // the wait cut short, so the process can end at once.
    closing_ = true;
    job_->Cancel();
  }
}
