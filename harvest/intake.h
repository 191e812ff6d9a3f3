// Turning a dropped DOI file into rows.
#pragma once

#include <string_view>

#include "harvest/harvest_list.h"
#include "runtime/text.h"

// The rows a DOI file gives: the raw bytes up to the first NUL, split at
// CR LF (SplitText), each piece byte for byte. Nothing is trimmed, checked
// or skipped. DoiLines("a\r\nb\r\n") == {"a", "b"}; DoiLines("a\nb") == {"a\nb"}.
TextList DoiLines(std::string_view bytes);

// Appends one row per DoiLines piece of bytes, column 1 empty, after the
// rows already there.
void AppendDoiLines(HarvestList& list, std::string_view bytes);

// The same for the file at path. A file that cannot be read (missing, a
// folder) adds no rows.
void OnFileDropped(HarvestList& list, const Text& path);
