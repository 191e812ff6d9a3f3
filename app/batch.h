// `doi-harvest collect`: the collection run and the export without a window.
// Needs QtCore for the saved settings, and no Qt GUI or widgets.
#pragma once

#include <iosfwd>

#include "app/command_line.h"
#include "harvest/collect.h"

// Takes line.files[0] in as a drop does, runs the collection (CollectionRun,
// on this thread, with seams) with the window's requests and pauses, then
// writes both result files into line.outDir (the program's folder when not
// given) with the export's bytes. Progress goes to err as it runs, one line
// per row; a summary line goes to out.
// Returns the exit status: 0 when the run completed, whatever it found; 2
// for no or an invalid mirror; 1 when the input cannot be read or a result
// file cannot be written; 130 / 143 after SIGINT / SIGTERM, which cancel the
// run (the request in flight is aborted, the pause ends) and export the rows
// as they stand.
int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams = {});
