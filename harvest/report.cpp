#include "harvest/report.h"

#include <time.h>

void AppendCsvField(Text* line, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line->append(field);
    return;
  }
  line->push_back('"');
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
