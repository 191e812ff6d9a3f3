#include "app/intake.h"

#include <utility>

#include "runtime/bytes.h"
#include "runtime/files.h"

void OnFileDropped(ListModel& list, const Text& path) {
  TextList pieces;
  {
    // The file's bytes and text go away as soon as the pieces exist, so a
    // large file is held twice at most while it is split.
    const Text text = BytesToText(ReadFileBytes(path));
    pieces = SplitText(text, "\r\n");
  }
  // One insertion for the whole file; the same rows, in the same order, as
  // InsertRow and SetCellText per piece.
  AppendRows(list, std::move(pieces));
}
