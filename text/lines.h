// Cutting the bytes of a DOI list into lines.
//
// The rule, applied to the list's bytes from the start:
// - Encoding: the list is decoded by the rule of text/text_decoder.h (a
//   UTF-8 mark dropped, UTF-16 with or without its mark decoded, any other
//   list taken as raw bytes).
// - A line ends at LF; a CR directly before that LF belongs to the line end.
//   A CR not followed by LF stays inside its line. Nothing is trimmed or
//   skipped: an empty line between two line ends is a line. A line end at
//   the very end gives no empty last line, and the empty text gives none.
// - A NUL byte never ends the list: it ends its line. A run of NUL bytes is
//   one line end, and so is a run together with the line ends right before
//   and after it ("a\n\0\0\r\nb" is two lines). ListLineSplitter counts them.
// - A line over kMaxListLineBytes is no DOI line and is not held whole: it
//   gives LongLineText of its first bytes and its length.
//
//   SplitListLines("a\r\nb\n\nc\rd\n") == {"a", "b", "", "c\rd"}
//   SplitListLines("a\0b\n"s)          == {"a", "b"}
//   SplitListLines("\xff\xfe" "a\0\n\0"s) == {"a"}
//
// For CR LF text without NUL bytes this is SplitText(text, "\r\n") byte for
// byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/text.h"
#include "text/text_decoder.h"

// The longest line a list keeps as it is; a longer one holds no DOI.
inline constexpr std::size_t kMaxListLineBytes = 64 * 1024;

// The line a list keeps for a line of `bytes` bytes longer than
// kMaxListLineBytes, from its start, head: "（过长的行，共 N 字节）" and
// head's first kMaxListLineBytes bytes (no UTF-8 character cut), so that it
// is itself longer than kMaxListLineBytes.
// LongLineText(std::string(70000, 'a'), 70000) == "（过长的行，共 70000 字节）aaa…" (65536 a's).
Text LongLineText(std::string_view head, std::uint64_t bytes);

// The same rule over a list that arrives in pieces (a file read in chunks),
// so neither the whole list nor all its lines need be held at once: the
// pieces may be cut anywhere, even inside a CR LF, a mark or a UTF-16 unit.
//
//   ListLineSplitter splitter;
//   TextList lines;
//   splitter.Feed("a\r", &lines);    // lines: {}
//   splitter.Feed("\nb", &lines);    // lines: {"a"}
//   splitter.Finish(&lines);         // lines: {"a", "b"}
class ListLineSplitter {
 public:
  // Takes the next bytes of the list; appends each line they complete to
  // *lines, in order.
  void Feed(std::string_view bytes, TextList* lines);
  // The list has ended: appends its last line when it had no line end.
  // Feed and Finish do nothing after Finish.
  void Finish(TextList* lines);

  // True once Finish was called.
  bool ended() const { return ended_; }
  // The NUL bytes met so far (after decoding).
  std::uint64_t nulBytes() const { return nulBytes_; }
  // The lines over kMaxListLineBytes met so far.
  std::uint64_t longLines() const { return longLines_; }

 private:
  void FeedText(std::string_view text, TextList* lines);
  // Adds bytes to the line begun, holding no more than kMaxListLineBytes.
  void Append(std::string_view bytes);
  // The line begun ends; an LF ends it when byLf.
  void EndLine(TextList* lines, bool byLf);

  TextDecoder decoder_;
  bool ended_ = false;
  Text line_;                    // the line begun, its first kMaxListLineBytes bytes at most
  std::uint64_t lineBytes_ = 0;  // the whole length of the line begun; 0 right after a line end
  bool lastByteCr_ = false;      // the line begun ends in CR, so far
  bool afterNul_ = false;        // the last line end was NUL bytes
  std::uint64_t nulBytes_ = 0;
  std::uint64_t longLines_ = 0;
};

// The lines of a whole list, by the rule above.
TextList SplitListLines(std::string_view bytes);
