// What `doi-harvest collect` prints while a job runs: on a terminal, one
// progress line updated in place (rows done of all, found, failed, the file
// being saved with its MB and MB/s, the time left by the pacing rule), with
// messages printed above it; elsewhere (a file, a pipe) a line per row and
// per file. Every text is Chinese but for names, paths and URLs; a DOI,
// link or name is printed as PrintedText gives it.
//
// Called from the job's thread and the command's own alike. A write that
// fails (the reader of a pipe went away) ends the printing, not the job.
//
//   BatchPrinter printer(std::cout, std::cerr, isatty(2));
//   printer.Message("保留 2 行上次的结果");
//   printer.RowDone(done, job.Progress());
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/job.h"

class BatchPrinter {
 public:
  BatchPrinter(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

  bool terminal() const { return terminal_; }
  // A line that stays, on standard error.
  void Message(std::string_view text);
  // The list coming in has reached rows rows: elsewhere than on a terminal
  // (where the progress line counts them), a line each kIntakeLineRows
  // ("doi-harvest：已读入 100000 行"), so a long list is not taken in silently.
  void Intake(std::int64_t rows);
  // A page's answer: its line (not on a terminal).
  void RowDone(const RowDone& done, const JobProgress& progress);
  // A limiting mirror is waited for: one line per row, not one a second.
  void Waiting(std::int64_t index, std::string_view host, int secondsLeft);
  // The job waits after a hold (collect --on-hold wait): a line when a wait
  // begins, and on a terminal the countdown in place of the progress line.
  void HoldWaiting(const Text& question, int secondsLeft);
  // A file's outcome: its line (not on a terminal).
  void FileDone(const FileDone& done, const JobProgress& progress);
  // On a terminal: the progress line drawn again; at most a few times a
  // second unless forced. Elsewhere nothing.
  void Progress(const JobProgress& progress, bool force = false);
  // On a terminal: the progress line cleared, so what follows starts on a
  // clean line.
  void EndProgress();
  // Why the first write that failed failed (errno: EPIPE when the reader of
  // a pipe went away, ENOSPC on a full disk); 0 while none did.
  int WriteFailure() const;

 private:
  // Writes text and a line end, above the progress line on a terminal.
  void LineLocked(std::string_view text);
  // Notes why the write just made failed, when it did and none did before.
  void NoteFailureLocked();
  std::string ProgressLine(const JobProgress& progress) const;

  std::ostream& err_;
  const bool terminal_;
  mutable std::mutex mutex_;
  std::string drawn_;
  std::chrono::steady_clock::time_point lastDrawn_{};
  std::int64_t waitingRow_ = -1;
  int holdLeft_ = 0;
  std::int64_t intakeTold_ = 0;
  int writeFailure_ = 0;
};

// With --print-links: each link found written to standard output as it
// comes, one a line, LF-terminated and flushed at once, for
// `| xargs -n1 curl -O` and shell loops; control bytes escaped
// (PrintableText), never cut. A failed write ends the printing, not the job.
//   LinkPrinter links(std::cout);
//   links.Print("http://127.0.0.1:8080/a.pdf");   // "http://127.0.0.1:8080/a.pdf\n"
class LinkPrinter {
 public:
  explicit LinkPrinter(std::ostream& out) : out_(out) {}
  void Print(std::string_view link);
  // As BatchPrinter::WriteFailure.
  int WriteFailure() const;

 private:
  std::ostream& out_;
  mutable std::mutex mutex_;
  int writeFailure_ = 0;
};

// text (a DOI, a row, a link, a name) as a printed line holds it: control
// bytes escaped (PrintableText), and cut after kShownChars characters with
// "…" (ShownText). PrintedText("10.1000/a\x1b") == "10.1000/a\\x1b".
std::string PrintedText(std::string_view text);

inline constexpr std::int64_t kIntakeLineRows = 100000;

// "[12/2000] " for the row of index 11 of 2000 taken in so far.
std::string RowTag(std::int64_t index, const JobProgress& progress);
