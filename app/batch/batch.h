// `doi-harvest collect`: the job and the export without a window, as a thin
// front end over the engine (engine/job.h). Needs QtCore for the saved
// settings, and no Qt GUI or widgets.
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

#include "app/batch/command_line.h"
#include "engine/job.h"

// Exit statuses besides 0 (done), 1 (input, folder or write failure), 2
// (usage, kUsageErrorStatus) and 128 + a stop signal.
inline constexpr int kHeldExitCode = 3;        // the job held: servers failed kHoldAfterRows times in a row
inline constexpr int kStoreInUseExitCode = 4;  // another process uses the output folder's store
inline constexpr int kNotSavedExitCode = 5;    // results of this run could not all be stored

// How the command reaches the mirror, keeps time and writes; the real ones
// when empty.
struct CollectSeams {
  JobSeams job = {};
  // Whether err is a terminal (one progress line in place of a line per row
  // and file); not given: whether standard error is one.
  std::optional<bool> terminal = std::nullopt;
};

// Takes line.files[0] (when given) in as a drop does, then one row per DOI
// found in the line.extract files (one DoiImport: each DOI once among them),
// batch by batch into the output folder's store (line.outDir, made with its
// parents when missing; without it the program's folder when that can be
// written, else the current folder), and runs the job on the rows as they
// come, through the proxy ChooseProxy gives (--proxy, --no-proxy,
// DOI_HARVEST_PROXY, the saved setting, the environment's variables): each row's page, and with line.download its file right after,
// paced per server. Rows the store already has a definite answer for stand
// (line.fresh asks every row again, line.retryAll also the "no button" and
// 404/410 rows); err says how many and why. At the end the three result
// files are written there with the export's bytes.
//
// Before the first request: the mirror and proxy settings are checked (2),
// every input is opened (1), a file is tried in the folder and, with download, the pdf
// folder is checked (1), and the store is locked: another doi-harvest using
// it gives kStoreInUseExitCode and "另一个 doi-harvest 正在使用 FOLDER（pid N）".
// A store that cannot be written (read-only, or failing writes that a later
// row's retry did not mend) leaves the results in the files only:
// kNotSavedExitCode after the files are written, naming the rows not stored.
//
// Progress goes to err (BatchPrinter), a summary line naming the folder to
// out. SIGINT, SIGTERM and SIGHUP (read from a signalfd: main blocks them
// before any thread starts) stop the job, the intake included, and the rows
// taken in are written as they stand; 128 + the signal. A signal during the
// export is noted and the export finishes. When a result file cannot be
// written, the links found go to out, one per line, and the status is 1.
// kHeldExitCode when the job held (the rows are written as after a stop).
int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams = {});
