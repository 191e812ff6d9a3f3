/*
 * Prints a collect job's events on standard error and the links it finds on standard output.
 * BatchPrinter has one of two modes, fixed at construction. On a terminal, row and file events
 * only redraw a single progress line kept in drawn_, which LineLocked erases and redraws under
 * each lasting message. Elsewhere each event writes a line of its own. Every write happens under
 * the printer's mutex, because the job's thread and the command's thread both call in, and the
 * first write error stops all further writing.
 */
#include "app/batch/batch_output.h"

#include <cerrno>
#include <cstdio>

#include "engine/collect.h"
#include "engine/progress.h"
#include "domain/doi.h"
#include "text/printable.h"

namespace {

// "1.2" for 1,234,567 bytes: MB to a tenth.
std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
  return text;
}

// Rows that ended in an error and rows that were limited are counted together: 3 errors and 2
// limited rows print "失败 5".
std::int64_t Failed(const JobProgress& p) { return p.counts.errors + p.counts.limited; }

}  // namespace

std::string PrintedText(std::string_view text) { return ShownText(PrintableText(text)); }

std::string RowTag(std::int64_t index, const JobProgress& progress) {
  return "[" + std::to_string(index + 1) + "/" + std::to_string(progress.rows) + "] ";
}

void BatchPrinter::Message(std::string_view text) {
  std::lock_guard lock(mutex_);
  LineLocked(text);
}

void BatchPrinter::Intake(std::int64_t rows) {
  if (terminal_) return;
  std::lock_guard lock(mutex_);
  // Prints only when rows passes a new multiple of kIntakeLineRows, and names that multiple: with
  // 100000 already told, 150000 rows print nothing and 230000 rows print "已读入 200000 行".
  if (rows / kIntakeLineRows <= intakeTold_ / kIntakeLineRows) return;
  intakeTold_ = rows / kIntakeLineRows * kIntakeLineRows;
  LineLocked("doi-harvest：已读入 " + std::to_string(intakeTold_) + " 行");
}

void BatchPrinter::LineLocked(std::string_view text) {
  if (!err_) return;
  // On a terminal "\r\x1b[K" erases the progress line so the message takes its place; the progress
  // line is then written again below it, with no line end, so the next redraw overwrites it in
  // place.
  if (terminal_ && !drawn_.empty()) err_ << "\r\x1b[K";
  err_ << text << "\n";
  if (terminal_ && !drawn_.empty()) err_ << drawn_;
  err_.flush();
  NoteFailureLocked();
}

void BatchPrinter::NoteFailureLocked() {
  // errno is the failed write's: read before anything else can change it.
  const int failure = errno;
  // Only the first failure is kept, and a failed stream that left errno at 0 gets EIO, so
  // WriteFailure never reads 0 once a write has failed. A failed err_ also makes every later write
  // return early.
  if (!err_ && writeFailure_ == 0) writeFailure_ = failure != 0 ? failure : EIO;
}

int BatchPrinter::WriteFailure() const {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

void LinkPrinter::Print(std::string_view link) {
  std::lock_guard lock(mutex_);
  if (writeFailure_ != 0) return;
  // Cleared first so that an errno left over from an earlier call is not taken as this write's
  // cause.
  errno = 0;
  out_ << PrintableText(link) << '\n';
  out_.flush();
  const int failure = errno;
  if (!out_) writeFailure_ = failure != 0 ? failure : EIO;
}

int LinkPrinter::WriteFailure() const {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

void BatchPrinter::RowDone(const ::RowDone& done, const JobProgress& progress) {
  if (terminal_) {
    // On a terminal a row gets no line of its own: the progress line is redrawn at once, past the
    // 200 ms limit, so its counts follow every row.
    Progress(progress, true);
    return;
  }
  const RowOutcome outcome = done.row.outcome();
  std::string line = RowTag(done.index, progress) + PrintedText(done.row.doi()) + "：" + outcome.reason;
  if (!outcome.host.empty() && !done.sameAs) line += "（" + outcome.host + "）";
  if (const Text note = MoreDoisNote(done.row.doi()); !note.empty()) line += "；" + note;
  line += "，剩余约 " + FormatDuration(TimeLeft(progress));
  std::lock_guard lock(mutex_);
  LineLocked(line);
}

void BatchPrinter::Waiting(std::int64_t index, std::string_view host, int secondsLeft) {
  std::lock_guard lock(mutex_);
  if (index == waitingRow_) return;
  waitingRow_ = index;
  LineLocked("[" + std::to_string(index + 1) + "] 镜像 " + std::string(host) + " 限流，" + std::to_string(secondsLeft) +
             " 秒后重试");
}

void BatchPrinter::HoldWaiting(const Text& question, int secondsLeft) {
  std::lock_guard lock(mutex_);
  // A new wait shows as secondsLeft rising above the last call's value: a countdown of 299, 298...
  // prints nothing, and a jump to 600 prints a line. Minutes are rounded up, so 61 seconds give
  // (61 + 59) / 60 = 2.
  if (secondsLeft > holdLeft_) {
    LineLocked("doi-harvest：" + question + "；等待 " + std::to_string((secondsLeft + 59) / 60) +
               " 分钟后自动重试（Ctrl-C 停止）");
  }
  holdLeft_ = secondsLeft;
  if (!terminal_ || !err_) return;
  drawn_ = HoldWaitText(question, secondsLeft);
  err_ << "\r\x1b[K" << drawn_;
  err_.flush();
  NoteFailureLocked();
}

void BatchPrinter::FileDone(const ::FileDone& done, const JobProgress& progress) {
  if (terminal_) {
    Progress(progress, true);
    return;
  }
  const FileOutcome& file = done.row.file();
  std::string line = RowTag(done.index, progress) + PrintedText(done.row.doi()) + "：" + file.reason;
  if (FileIsThere(file.kind)) line += " pdf/" + PrintedText(file.name);
  if (file.kind == FileKind::kSaved) line += "（" + std::to_string(file.bytes) + " 字节）";
  if (!FileIsThere(file.kind)) line += " <" + PrintedText(file.url) + ">";
  std::lock_guard lock(mutex_);
  LineLocked(line);
}

std::string BatchPrinter::ProgressLine(const JobProgress& p) const {
  std::string line = "已完成 " + std::to_string(RowsAnswered(p)) + "/" + std::to_string(p.rows) + (p.allAdded ? "" : "+") +
                     " 行，找到 " + std::to_string(p.counts.found + p.kept[static_cast<std::size_t>(KeptReason::kFound)]) +
                     "，失败 " + std::to_string(Failed(p));
  if (p.download) line += "，PDF " + std::to_string(p.filesSaved + p.filesThere);
  if (p.fileUnderWay) {
    // Speed is the bytes so far divided by the time since fileStarted: 5,000,000 bytes after 2 s
    // print "5.0 MB 2.5 MB/s". With no elapsed time the speed prints as 0.0.
    const double seconds = std::chrono::duration<double>(JobProgress::Clock::now() - p.fileStarted).count();
    const double bytes = static_cast<double>(p.fileBytes);
    line += "，正在保存 " + PrintedText(p.fileName) + " " + Megabytes(bytes) + " MB " +
            Megabytes(seconds > 0 ? bytes / seconds : 0) + " MB/s";
  }
  return line + "，剩余约 " + FormatDuration(TimeLeft(p));
}

void BatchPrinter::Progress(const JobProgress& progress, bool force) {
  if (!terminal_) return;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Unforced redraws come at most once per 200 ms, and forced ones also restart that interval.
  if (!force && now - lastDrawn_ < std::chrono::milliseconds(200)) return;
  lastDrawn_ = now;
  drawn_ = ProgressLine(progress);
  if (!err_) return;
  err_ << "\r\x1b[K" << drawn_;
  err_.flush();
  NoteFailureLocked();
}

void BatchPrinter::EndProgress() {
  if (!terminal_) return;
  std::lock_guard lock(mutex_);
  if (drawn_.empty() || !err_) return;
  err_ << "\r\x1b[K";
  err_.flush();
  NoteFailureLocked();
  drawn_.clear();
}
