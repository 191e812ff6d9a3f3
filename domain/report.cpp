#include "domain/report.h"

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "domain/row_urls.h"
#include "domain/doi.h"

namespace {

// A line's bytes besides its cells: the label, the time, commas, CR LF.
constexpr std::size_t kReportLineBytesBesideCells = 48;

// Writes n as digits digits, zero-padded, at out.
void PutDigits(char* out, int n, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
}

// The local time of t as LocalIsoTime writes it, into buffer; its length,
// 0 when the system cannot convert it. The digits are placed here, as
// strftime("%Y-%m-%dT%H:%M:%S%z") places them: strftime costs more than the
// rest of a report line.
std::size_t FormatLocalIsoTime(std::chrono::system_clock::time_point t, char (&buffer)[26]) {
  const time_t seconds = std::chrono::system_clock::to_time_t(t);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  // The clock's range (1678 to 2262) has four-digit years only.
  const int year = local.tm_year + 1900;
  if (year < 1000 || year > 9999) return 0;
  // As strftime's %z: the offset's seconds are dropped.
  long offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  offset = (offset < 0 ? -offset : offset) / 60;
  char* const p = buffer;
  PutDigits(p, year, 4);
  p[4] = '-';
  PutDigits(p + 5, local.tm_mon + 1, 2);
  p[7] = '-';
  PutDigits(p + 8, local.tm_mday, 2);
  p[10] = 'T';
  PutDigits(p + 11, local.tm_hour, 2);
  p[13] = ':';
  PutDigits(p + 14, local.tm_min, 2);
  p[16] = ':';
  PutDigits(p + 17, local.tm_sec, 2);
  p[19] = sign;
  PutDigits(p + 20, static_cast<int>(offset / 60 % 100), 2);
  p[22] = ':';
  PutDigits(p + 23, static_cast<int>(offset % 60), 2);
  return 25;
}

// Whether field holds a comma, a quote, CR or LF. A byte at a time: asked
// for a set of four bytes, find_first_of calls memchr on the set for every
// byte of the field.
bool NeedsQuotes(std::string_view field) {
  return std::any_of(field.begin(), field.end(),
                     [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

// About how many bytes the report of list takes: room to reserve.
std::size_t ReportBytes(RowsView rows) {
  // Every line as it mostly is: fields unquoted, the file's address about as
  // long as the link.
  std::size_t bytes = kReportHeader.size();
  for (const HarvestRow& row : rows) {
    bytes += row.doi().size() + 2 * row.link().size() + row.reason().size() + row.host().size() +
             row.file().name.size() + row.file().reason.size() + row.source().size() + kReportLineBytesBesideCells;
  }
  return bytes;
}

// What a spreadsheet reads as the start of a formula (a DDE call included).
bool StartsFormula(std::string_view field) {
  return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

}  // namespace

void AppendCsvField(Text* line, std::string_view field) {
  const std::string_view guard = StartsFormula(field) ? "'" : "";
  if (!NeedsQuotes(field)) {
    line->append(guard);
    line->append(field);
    return;
  }
  line->push_back('"');
  line->append(guard);
  for (const char c : field) {
    if (c == '"') line->push_back('"');
    line->push_back(c);
  }
  line->push_back('"');
}

Text LocalIsoTime(std::chrono::system_clock::time_point t) {
  char buffer[26];
  return Text(buffer, FormatLocalIsoTime(t, buffer));
}

void AppendReportLines(RowsView rows, std::size_t* next, std::size_t bytes, Text* out) {
  Text& csv = *out;
  char time[26];
  for (; *next < rows.size() && csv.size() < bytes; ++*next) {
    const HarvestRow& row = rows[*next];
    AppendCsvField(&csv, row.doi());
    csv += ',';
    // The link cell's status while a run requests the row is not a link.
    AppendCsvField(&csv, row.link());
    const bool visited = row.kind() != OutcomeKind::kNotVisited;
    csv += ',';
    // A row read back with a kind no version wrote may hold a reason and a
    // mirror; not visited, it shows none.
    AppendCsvField(&csv, OutcomeLabel(row.kind()));
    csv += ',';
    if (const Text note = visited ? MoreDoisNote(row.doi()) : Text(); !note.empty()) {
      AppendCsvField(&csv, ConcatTexts(row.reason(), "；", note));
    } else if (visited) {
      AppendCsvField(&csv, row.reason());
    }
    csv += ',';
    if (visited) AppendCsvField(&csv, row.host());
    csv += ',';
    if (visited && row.requestedAt() != std::chrono::system_clock::time_point()) {
      AppendCsvField(&csv, std::string_view(time, FormatLocalIsoTime(row.requestedAt(), time)));
    }
    csv += ',';
    AppendCsvField(&csv, FileUrlOf(row));
    csv += ',';
    if (FileIsThere(row.file().kind)) AppendCsvField(&csv, row.file().name);
    csv += ',';
    if (row.file().kind != FileKind::kNone) AppendCsvField(&csv, row.file().reason);
    csv += ',';
    csv += std::to_string(row.attempts());
    csv += ',';
    if (!row.lastReason().empty()) {
      Text last(row.lastReason());
      if (row.lastAt() != std::chrono::system_clock::time_point()) {
        last = ConcatTexts(last, "（", std::string_view(time, FormatLocalIsoTime(row.lastAt(), time)), "）");
      }
      AppendCsvField(&csv, last);
    }
    csv += ',';
    AppendCsvField(&csv, row.source());
    csv += "\r\n";
  }
}

Text ReportCsv(RowsView rows) {
  Text csv;
  csv.reserve(ReportBytes(rows));
  csv.append(kReportHeader);
  std::size_t next = 0;
  AppendReportLines(rows, &next, std::numeric_limits<std::size_t>::max(), &csv);
  return csv;
}
