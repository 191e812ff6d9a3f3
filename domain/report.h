// The report "采集结果.csv": one line per row, for spreadsheet programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "domain/rows_view.h"
#include "runtime/text.h"

inline constexpr std::string_view kReportFileName = "采集结果.csv";
// UTF-8 byte-order mark, then the header line.
inline constexpr std::string_view kReportHeader = "\xEF\xBB\xBF" "DOI,下载链接,状态,说明,镜像,时间,文件地址,文件,下载说明,尝试次数,最近一次说明,来源\r\n";

// Appends field to *line as one CSV field (RFC 4180): as it stands, or in
// double quotes with every quote doubled when it holds a comma, a quote, CR
// or LF. A field that begins with "=", "+", "-", "@", TAB or CR gets a "'"
// in front, so that a spreadsheet shows it as text instead of running it as
// a formula (a link or a DOI is whatever a page or a list says).
// AppendCsvField(&line, "a,\"b\"") appends "\"a,\"\"b\"\"\"";
// AppendCsvField(&line, "=1+2") appends "'=1+2".
void AppendCsvField(Text* line, std::string_view field);

// The local time of t in ISO 8601 with its offset, to the second:
// "2024-05-01T14:03:22+08:00". "" when the system cannot convert it.
Text LocalIsoTime(std::chrono::system_clock::time_point t);

// The report's bytes: kReportHeader, then one line per row in list order
// (DOI and link as they stand; the outcome's label, reason (with
// MoreDoisNote for a line holding more DOIs) and mirror, the local time of
// the request (empty for a row that was never requested, as a line without
// a DOI is not), the link as a browser on the row's page would follow it
// (FileUrlOf), the saved file's name when the folder holds it, the
// download's outcome, how many requests the row had, and its last page
// attempt with its local time when that gave less than the row's result
// (domain/answer.h; empty otherwise), and where an import found its DOI
// (HarvestRow::source)), every line ended by CR LF. A row
// never visited (kNotVisited) has no outcome, mirror or time, whatever else
// it holds; a row not downloaded (FileKind::kNone) has empty file fields.
// The last six fields are always there.
// A row ("10.1000/a,b", "L") found on "m:80" gives "10.1000/a,b" quoted: "\"10.1000/a,b\",L,找到,找到链接,m:80,2024-...,1,,\r\n".
Text ReportCsv(RowsView rows);

// The report a piece at a time, for a file written as it is made:
// appends the lines of rows from row *next on to *out until out holds
// at least bytes or the rows end, and moves *next past them. Starting at row
// 0 after kReportHeader, the pieces together are ReportCsv's bytes.
//   std::size_t next = 0;
//   Text piece(kReportHeader);
//   AppendReportLines(list, &next, 1 << 20, &piece);   // about a MiB of lines
void AppendReportLines(RowsView rows, std::size_t* next, std::size_t bytes, Text* out);
