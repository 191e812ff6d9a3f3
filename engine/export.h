// Writing the results into the two result files.
#pragma once

#include <string_view>

#include "domain/harvest_row.h"
#include "domain/rows_view.h"
#include "runtime/text.h"

inline constexpr std::string_view kCollectedFileName = "采集到的.txt";
inline constexpr std::string_view kUncollectedFileName = "没采集到的.txt";

// Writes the link of every row with a link into folder/采集到的.txt and the
// DOI of every other row into folder/没采集到的.txt, in row order, each entry
// as CR LF followed by the entry; nothing is cut, so a file with entries
// starts with an empty line and one without entries has 0 bytes. A row
// counts as without a link unless HasLink (domain/harvest_row.h). Each file is replaced whole, atomically and durably
// (WriteFileBytes); a file that cannot be written keeps its old content and
// the other file is still written, as does one that wants more memory than
// there is ("无法写入 F：内存不足"; no temp file is left). The report
// kReportFileName (domain/report.h) is written beside them the same way,
// made and written a piece at a time (FileReplacement), never whole in
// memory; each text file is made only when its turn comes. Temp files that a
// killed export left in folder are removed first (RemoveStaleTempFiles).
// Returns one message per file that failed, naming the file and the
// system's reason ("无法写入 F：…", or "已写入 F，但未能同步到磁盘：…" when
// only the folder's sync failed); empty when all were written.
// Rows {("d1", "L"), ("d2", "")} give "\r\nL" and "\r\nd2".
//
// It reads nothing but rows and the local time zone and touches nothing but
// the files in folder, so it may run on any thread, given rows that no
// other thread changes while it runs: a copy of them, or rows the owner
// leaves alone until it returns (a HarvestList, or a finished job's Rows()).
TextList ExportLinks(RowsView rows, const Text& folder);
