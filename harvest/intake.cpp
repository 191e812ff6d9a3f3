#include "harvest/intake.h"

#include "runtime/files.h"

TextList DoiLines(std::string_view bytes) {
  // The text ends at the first NUL; a view of it spares a copy of the file.
  return SplitText(bytes.substr(0, bytes.find('\0')), "\r\n");
}

void AppendDoiLines(HarvestList& list, std::string_view bytes) { AppendRows(list, DoiLines(bytes)); }

void OnFileDropped(HarvestList& list, const Text& path) { AppendDoiLines(list, ReadFileBytes(path)); }
