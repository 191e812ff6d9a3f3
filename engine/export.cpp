#include "engine/export.h"

#include "domain/report.h"

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/collect.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"

// The fetching status is left behind by a run that did not finish the row;
// it is not a link.

namespace {

// About how much of the report is made before it goes to the disk.
constexpr std::size_t kReportPieceBytes = 256 * 1024;

// The text of one of the two files: the links of the collected rows, or
// the DOIs of the others. Sized first and then filled, one allocation.
Text ExportText(RowsView rows, bool links) {
  std::size_t bytes = 0;
  for (const HarvestRow& row : rows) {
    if (HasLink(row) == links) bytes += 2 + (links ? row.link() : std::string_view(row.doi())).size();
  }
  Text text;
  text.reserve(bytes);
  for (const HarvestRow& row : rows) {
    if (HasLink(row) != links) continue;
    text.append("\r\n");
    text.append(links ? row.link() : std::string_view(row.doi()));
  }
  return text;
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
  // What a killed export left here; one that cannot be removed now harms
  // nothing and is tried again next time.
  constexpr std::string_view kExportNames[] = {kCollectedFileName, kUncollectedFileName, kReportFileName};
  RemoveStaleTempFiles(folder, kExportNames);

  TextList failures;
  // The collected links first, then the rest, then the report, each made
  // only when its turn comes; a failure of one does not stop the others.
  enum class Content { kLinks, kDois, kReport };
  const std::pair<std::string_view, Content> files[] = {
      {kCollectedFileName, Content::kLinks}, {kUncollectedFileName, Content::kDois}, {kReportFileName, Content::kReport}};
  for (const auto& [name, content] : files) {
    const Text path = JoinPath(folder, name);
    std::string reason;
    Replaced replaced = Replaced::kNo;
    try {
      replaced = content == Content::kReport ? WriteReport(rows, path, &reason)
                                             : WriteFileBytes(path, ExportText(rows, content == Content::kLinks), &reason);
    } catch (const std::bad_alloc&) {
      // Its temp file went as the exception passed: the file is as it was.
      reason = "内存不足";
    }
    switch (replaced) {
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
