// Cutting the bytes of a DOI list into lines.
//
// The rule, applied to the list's bytes from the start:
// - Encoding: a UTF-8 byte-order mark at the very start is dropped. A list
//   that starts with a UTF-16 mark (FF FE little-endian, FE FF big-endian)
//   is decoded to UTF-8 first; an invalid sequence (a lone surrogate, an odd
//   byte at the end) becomes U+FFFD. Any other list is taken as raw bytes,
//   unconverted (a UTF-16 list without a mark included).
// - The text ends at its first NUL (after decoding).
// - A line ends at LF; a CR directly before that LF belongs to the line end.
//   A CR not followed by LF stays inside its line. Nothing is trimmed or
//   skipped: an empty line between two line ends is a line. A line end at
//   the very end gives no empty last line, and the empty text gives none.
//
//   SplitListLines("a\r\nb\n\nc\rd\n") == {"a", "b", "", "c\rd"}
//   SplitListLines("\xff\xfe" "a\0\n\0")  == {"a"}
//
// For CR LF text this is SplitText(text, "\r\n") byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "runtime/text.h"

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

  // True once the text has ended (a NUL, or Finish): later bytes add nothing.
  bool ended() const { return ended_; }

 private:
  enum class Encoding { kUndecided, kBytes, kUtf16Le, kUtf16Be };

  bool DecideEncoding(bool atEnd);
  void FeedDecided(std::string_view bytes, TextList* lines);
  void FeedUtf16(std::string_view bytes, TextList* lines);
  void AppendUnit(char16_t unit);
  void FeedText(std::string_view text, TextList* lines);

  Encoding encoding_ = Encoding::kUndecided;
  bool ended_ = false;
  std::string head_;         // the first bytes, until the mark is known
  Text line_;                // the line begun and not yet ended
  std::string decoded_;      // UTF-8 of the UTF-16 piece at hand
  int oddByte_ = -1;         // a UTF-16 unit's first byte, its second yet to come
  char16_t highSurrogate_ = 0;  // waiting for its low half
};

// The lines of a whole list, by the rule above.
TextList SplitListLines(std::string_view bytes);
