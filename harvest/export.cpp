#include "harvest/export.h"

#include "harvest/report.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "harvest/collect.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"

// The fetching status is left behind by a run that did not finish the row;
// it is not a link.
bool HasLink(const HarvestRow& row) { return !row.link().empty() && row.link() != kFetchingStatus; }

namespace {

// About how much of the report is made before it goes to the disk.
constexpr std::size_t kReportPieceBytes = 256 * 1024;

// The texts of the two files: links of collected rows, DOIs of the others.
// Each is sized first and then filled, one allocation each.
void BuildExportTexts(RowsView rows, Text* collected, Text* uncollected) {
  std::size_t linkBytes = 0;
  std::size_t doiBytes = 0;
  for (const HarvestRow& row : rows) {
    if (HasLink(row)) {
      linkBytes += 2 + row.link().size();
    } else {
      doiBytes += 2 + row.doi().size();
    }
  }
  Text links;
  Text dois;
  links.reserve(linkBytes);
  dois.reserve(doiBytes);
  for (const HarvestRow& row : rows) {
    const bool hasLink = HasLink(row);
    Text& text = hasLink ? links : dois;
    text.append("\r\n");
    text.append(hasLink ? row.link() : row.doi());
  }
  if (collected != nullptr) *collected = std::move(links);
  if (uncollected != nullptr) *uncollected = std::move(dois);
}

// Writes the report into path a piece at a time: it is never whole in
// memory, and the disk takes each piece while the next is made. As
// WriteFileBytes, the file is replaced only when all of it is written.
Replaced WriteReport(RowsView rows, const std::string& path, std::string* reason) {
  std::optional<FileReplacement> file = FileReplacement::Begin(path, reason);
  if (!file) return Replaced::kNo;
  Text piece;
  piece.reserve(kReportPieceBytes + kReportPieceBytes / 4);
  piece.append(kReportHeader);
  std::size_t next = 0;
  for (;;) {
    AppendReportLines(rows, &next, kReportPieceBytes, &piece);
    // Dropped without its Commit, the replacement takes its temp file away.
    if (!file->Write(piece, reason)) return Replaced::kNo;
    if (next == rows.size()) break;
    piece.clear();
  }
  return file->Commit(reason);
}

}  // namespace

TextList ExportLinks(RowsView rows, const Text& folder) {
  Text collected;
  Text uncollected;
  BuildExportTexts(rows, &collected, &uncollected);

  // What a killed export left here; one that cannot be removed now harms
  // nothing and is tried again next time.
  constexpr std::string_view kExportNames[] = {kCollectedFileName, kUncollectedFileName, kReportFileName};
  RemoveStaleTempFiles(folder, kExportNames);

  TextList failures;
  // The collected links first, then the rest, then the report; a failure of
  // one does not stop the others.
  const std::pair<std::string_view, const Text*> files[] = {
      {kCollectedFileName, &collected}, {kUncollectedFileName, &uncollected}, {kReportFileName, nullptr}};
  for (const auto& [name, content] : files) {
    const Text path = JoinPath(folder, name);
    std::string reason;
    switch (content ? WriteFileBytes(path, *content, &reason) : WriteReport(rows, path, &reason)) {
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
  return failures;
}
