// Turning a dropped DOI file into rows.
#pragma once

#include <string_view>

#include "runtime/report_list.h"
#include "runtime/text.h"

// Appends one row per line of the file at path: the raw bytes up to the first
// NUL, split at CR LF (SplitText), each piece byte for byte in column 0 and
// column 1 empty, after the rows already there. Nothing is trimmed, checked
// or skipped. A file that cannot be read (missing, a folder) adds no rows.
// A file "a\r\nb\r\n" adds the rows "a" and "b"; "a\nb" adds one row "a\nb".
void OnFileDropped(ListModel& list, const Text& path);

// The same for bytes already read: one row per CR LF piece of the bytes up
// to the first NUL.
void AppendDoiLines(ListModel& list, std::string_view bytes);
