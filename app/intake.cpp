#include "app/intake.h"

#include <utility>

#include "runtime/files.h"

void OnFileDropped(ListModel& list, const Text& path) { AppendDoiLines(list, ReadFileBytes(path)); }

void AppendDoiLines(ListModel& list, std::string_view bytes) {
  // The text ends at the first NUL; a view of it spares a copy of the file.
  const std::string_view text = bytes.substr(0, bytes.find('\0'));
  // One insertion for the whole file; the same rows, in the same order, as
  // InsertRow and SetCellText per piece.
  AppendRows(list, SplitText(text, "\r\n"));
}
