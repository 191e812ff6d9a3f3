#include "harvest/export.h"

#include "harvest/report.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "harvest/collect.h"
#include "runtime/files.h"

namespace {

// About how much of the report is made before it goes to the disk.
constexpr std::size_t kReportPieceBytes = 256 * 1024;

// The fetching status is left behind by a run that did not finish the row;
// it is not a link.
bool HasLink(const HarvestRow& row) { return !row.link.empty() && row.link != kFetchingStatus; }

// The texts of the two files: links of collected rows, DOIs of the others.
// Each is sized first and then filled, one allocation each.
void BuildExportTexts(const HarvestList& list, Text* collected, Text* uncollected) {
  std::size_t linkBytes = 0;
  std::size_t doiBytes = 0;
  for (const HarvestRow& row : list.rows) {
    if (HasLink(row)) {
      linkBytes += 2 + row.link.size();
    } else {
      doiBytes += 2 + row.doi.size();
    }
  }
  Text links;
  Text dois;
  links.reserve(linkBytes);
  dois.reserve(doiBytes);
  for (const HarvestRow& row : list.rows) {
    const bool hasLink = HasLink(row);
    Text& text = hasLink ? links : dois;
    text.append("\r\n");
    text.append(hasLink ? row.link : row.doi);
  }
  if (collected != nullptr) *collected = std::move(links);
  if (uncollected != nullptr) *uncollected = std::move(dois);
}

// The pieces of a file whose bytes are all made: text, then nothing.
std::function<std::string_view()> Once(const Text& text) {
  return [&text, given = false]() mutable {
    const std::string_view piece = given ? std::string_view() : std::string_view(text);
    given = true;
    return piece;
  };
}

}  // namespace

TextList ExportLinks(const HarvestList& list, const Text& folder, Text* collectedText) {
  Text collected;
  Text uncollected;
  BuildExportTexts(list, &collected, &uncollected);
  // The report, by far the largest, is never whole: it is made a piece at a
  // time into one buffer, and the disk takes each piece while the next is
  // made.
  Text piece;
  piece.reserve(kReportPieceBytes + kReportPieceBytes / 4);
  std::size_t nextRow = 0;
  bool headerGiven = false;
  const auto reportPiece = [&] {
    piece.clear();
    if (!headerGiven) piece.append(kReportHeader);
    headerGiven = true;
    AppendReportLines(list, &nextRow, kReportPieceBytes, &piece);
    return std::string_view(piece);
  };

  TextList failures;
  // The collected links first, then the rest, then the report; a failure of
  // one does not stop the others.
  const std::pair<std::string_view, std::function<std::string_view()>> files[] = {
      {kCollectedFileName, Once(collected)}, {kUncollectedFileName, Once(uncollected)}, {kReportFileName, reportPiece}};
  for (const auto& [name, content] : files) {
    const Text path = JoinPath(folder, name);
    std::string reason;
    if (!WriteFilePieces(path, content, &reason)) {
      failures.push_back(ConcatTexts("无法写入 ", path, "：", reason));
    }
  }
  if (collectedText != nullptr) *collectedText = std::move(collected);
  return failures;
}
