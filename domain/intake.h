// Taking a DOI list in: from a file or from text at hand, into rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "domain/harvest_list.h"
#include "runtime/text.h"

// The rows a DOI list gives, by the list rule of text/lines.h: a UTF-8
// mark dropped, a UTF-16 list (with its mark) decoded, the text up to the
// first NUL, a line ending at LF or CR LF; each line byte for byte, nothing
// trimmed, checked or skipped.
// DoiLines("a\r\nb\r\n") == {"a", "b"}; DoiLines("a\nb") == {"a", "b"}.
TextList DoiLines(std::string_view bytes);

// Appends one row per DoiLines line of bytes, column 1 empty, after the
// rows already there.
void AppendDoiLines(HarvestList& list, std::string_view bytes);

// What a list's lines met that its rows do not show: NUL bytes, each run of
// which ended a line, and lines too long to be DOI lines.
struct ListNotes {
  std::uint64_t nulBytes = 0;
  std::uint64_t longLines = 0;
};

// What notes says, for a status line; "" when it says nothing:
// ListNotesText({.nulBytes = 3}) == "遇到 3 个 NUL 字节，已当作行尾".
Text ListNotesText(const ListNotes& notes);

// Lines handed over per batch: few enough that appending one batch to a
// shown list stays far below a frame, many enough that the hand-over costs
// nothing next to the lines.
inline constexpr std::size_t kIntakeBatchLines = 16384;

// Reads the DOI file at path piece by piece and hands its lines to onBatch
// in order, at most kIntakeBatchLines at a time, so the whole file and all
// its lines are never held at once. onBatch returning false stops the
// intake (lines handed over stay handed over). Only a regular file up to
// 1 GiB is read (ReadFileChunks): anything else gives no line.
// *notes (when not null) says what the lines met.
// Returns false, with *error (when not null) saying why, when the file
// cannot be read or is no list; a file that fails midway has handed over
// the lines before the failure.
// onExpect, when given, is told once, just before the first batch, about
// how many lines the whole list gives, judged from the bytes the first
// batch took and the list's size: a hint for making room, never a promise.
bool ReadDoiFile(const std::string& path, const std::function<bool(TextList&& lines)>& onBatch,
                 std::string* error = nullptr, const std::function<void(std::size_t lines)>& onExpect = {},
                 ListNotes* notes = nullptr);

// The same for a list at hand (the clipboard's text): its lines handed to
// onBatch in order, at most kIntakeBatchLines at a time.
void SplitDoiBytes(std::string_view bytes, const std::function<bool(TextList&& lines)>& onBatch,
                   const std::function<void(std::size_t lines)>& onExpect = {}, ListNotes* notes = nullptr);

// Appends the rows of the DOI file at path (ReadDoiFile) after the rows
// already there. false, with *error, as ReadDoiFile.
bool OnFileDropped(HarvestList& list, const Text& path, std::string* error = nullptr);
