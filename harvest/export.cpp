#include "harvest/export.h"

#include "harvest/report.h"

#include <string>
#include <utility>

#include "harvest/collect.h"
#include "runtime/files.h"

namespace {

// The texts of the two files: links of collected rows, DOIs of the others.
void BuildExportTexts(const HarvestList& list, Text* collected, Text* uncollected) {
  Text links;
  Text dois;
  const int count = GetRowCount(list);
  for (int row = 0; row < count; ++row) {
    const Text link = GetCellText(list, row, 1);
    // The fetching status is left behind by a run that did not finish the
    // row; it is not a link.
    if (TextEquals(link, "") || TextEquals(link, kFetchingStatus)) {
      dois = ConcatTexts(std::move(dois), "\r\n", GetCellText(list, row, 0));
    } else {
      links = ConcatTexts(std::move(links), "\r\n", link);
    }
  }
  if (collected != nullptr) *collected = std::move(links);
  if (uncollected != nullptr) *uncollected = std::move(dois);
}

}  // namespace

TextList ExportLinks(const HarvestList& list, const Text& folder, Text* collectedText) {
  Text collected;
  Text uncollected;
  BuildExportTexts(list, &collected, &uncollected);
  const Text report = ReportCsv(list);

  // What a killed export left here; one that cannot be removed now harms
  // nothing and is tried again next time.
  constexpr std::string_view kExportNames[] = {kCollectedFileName, kUncollectedFileName, kReportFileName};
  RemoveStaleTempFiles(folder, kExportNames);

  TextList failures;
  // The collected links first, then the rest, then the report; a failure of
  // one does not stop the others.
  const std::pair<std::string_view, const Text*> files[] = {
      {kCollectedFileName, &collected}, {kUncollectedFileName, &uncollected}, {kReportFileName, &report}};
  for (const auto& [name, content] : files) {
    const Text path = JoinPath(folder, name);
    std::string reason;
    switch (WriteFileBytes(path, *content, &reason)) {
      case Replaced::kYes:
        break;
      case Replaced::kNotSynced:
        failures.push_back(ConcatTexts("已写入 ", path, "，但未能同步到磁盘：", reason));
        break;
      case Replaced::kNo:
        failures.push_back(ConcatTexts("无法写入 ", path, "：", reason));
        break;
    }
  }
  if (collectedText != nullptr) *collectedText = std::move(collected);
  return failures;
}
