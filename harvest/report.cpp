#include "harvest/report.h"

#include <time.h>

#include "harvest/collect.h"
#include "harvest/download.h"

namespace {

// What a spreadsheet reads as the start of a formula (a DDE call included).
bool StartsFormula(std::string_view field) {
  return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

}  // namespace

void AppendCsvField(Text* line, std::string_view field) {
  const std::string_view guard = StartsFormula(field) ? "'" : "";
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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
  const time_t seconds = std::chrono::system_clock::to_time_t(t);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char buffer[40];
  const std::size_t n = strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  // strftime gives the offset as +0800; ISO 8601's extended form wants +08:00.
  if (n < 5) return {};
  const std::string_view text(buffer, n);
  return ConcatTexts(text.substr(0, n - 2), ":", text.substr(n - 2));
}

Text ReportCsv(const HarvestList& list) {
  Text csv(kReportHeader);
  for (const HarvestRow& row : list.rows) {
    AppendCsvField(&csv, row.doi());
    csv += ',';
    // The link cell's status while a run requests the row is not a link.
    AppendCsvField(&csv, row.link() == kFetchingStatus ? std::string_view() : std::string_view(row.link()));
    const RowOutcome& outcome = row.outcome();
    const bool visited = outcome.kind != OutcomeKind::kNotVisited;
    csv += ',';
    // A row read back with a kind no version wrote may hold a reason and a
    // mirror; not visited, it shows none.
    AppendCsvField(&csv, OutcomeLabel(outcome.kind));
    csv += ',';
    if (visited) AppendCsvField(&csv, outcome.reason);
    csv += ',';
    if (visited) AppendCsvField(&csv, outcome.host);
    csv += ',';
    if (visited) AppendCsvField(&csv, LocalIsoTime(outcome.requestedAt));
    csv += ',';
    AppendCsvField(&csv, FileUrlOf(row));
    csv += ',';
    if (FileIsThere(row.file().kind)) AppendCsvField(&csv, row.file().name);
    csv += ',';
    if (row.file().kind != FileKind::kNone) AppendCsvField(&csv, row.file().reason);
    csv += "\r\n";
  }
  return csv;
}
