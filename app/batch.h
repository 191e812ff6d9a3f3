// `doi-harvest collect`: the collection run and the export without a window.
// Needs QtCore for the saved settings, and no Qt GUI or widgets.
#pragma once

#include <iosfwd>

#include "app/command_line.h"
#include "harvest/collect.h"

// Takes line.files[0] in as a drop does, checks that a file can be written
// into the output folder (line.outDir; without it the program's folder when
// that can be written, else the current folder), runs the collection
// (CollectionRun, on this thread, with seams) with the window's requests and
// pauses, then writes both result files there with the export's bytes.
// Progress goes to err as it runs, one line per row, control bytes of a DOI
// escaped (PrintableText); a summary line naming the folder goes to out:
//   done: visited 3 of 3 rows, found 2 links in 0:25; files in /home/me
// When a result file cannot be written, the links found go to out first, one
// per line. A write to out or err that fails (a pipe's reader gone; SIGPIPE
// is ignored) ends the progress lines and nothing else.
// Returns the exit status: 0 when the run completed, whatever it found; 2
// for no or an invalid mirror; 1 when the input cannot be read, the folder
// cannot be written (before any request) or a result file cannot be
// written; 128 + the signal after SIGINT / SIGTERM / SIGHUP (130 / 143 /
// 129), which cancel the run (the request in flight is aborted, the pause
// ends) and export the rows as they stand (a signal during the export is
// noted, the status says so, and the export finishes); kHeldExitCode when
// the mirrors failed kHoldAfterRows rows in a row (the rows are exported as
// after a stop, the reason goes to err).
// Several mirrors (comma-separated) are asked in order.
// With line.download, after the export the rows' links are downloaded
// (DownloadRun) into line.outDir's kPdfFolderName folder, a line per file on
// err, "保存 m 个 PDF，跳过 s 个，失败 f 个" on out, and the report written
// again with each file's outcome (the two .txt files stay as they were). A
// stop signal ends the download as it ends the run; a folder that cannot be
// made gives 1; kHoldAfterFiles failing files in a row end the download with
// kHeldExitCode.
inline constexpr int kHeldExitCode = 3;
inline constexpr std::string_view kPdfFolderName = "pdf";
int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams = {});
