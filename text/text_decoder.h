// The bytes of a text taken in (a DOI list, a file to import) as UTF-8.
//
// The rule, applied to the bytes from the start:
// - A UTF-8 byte-order mark at the very start is dropped.
// - A UTF-16 text is decoded to UTF-8: one that starts with its mark (FF FE
//   little-endian, FE FF big-endian), and one without a mark whose zero
//   bytes show it: of its first kUtf16SniffBytes bytes (all of them when
//   there are fewer, four at least) taken as 16-bit units, none is zero,
//   none is a character 0x0100 and up with a zero low byte, and three in
//   four or more are a character below 0x0100 (one zero byte, the high one).
//   An invalid sequence (a lone surrogate, an odd byte at the end) becomes
//   U+FFFD.
// - Any other text is taken as raw bytes, unconverted, NUL bytes and all.
//
//   TextDecoder decoder;
//   std::string_view text = decoder.Feed("1\0" "0\0" ".\0");   // "": the start is being judged
//   text = decoder.Finish();                                  // "10."
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many bytes at the start show a UTF-16 text without its mark.
inline constexpr std::size_t kUtf16SniffBytes = 512;

class TextDecoder {
 public:
  // The text the next bytes give (cut anywhere, even inside a mark or a
  // unit): a view of bytes itself for raw text once the start is judged,
  // else of the decoder's own buffer; valid until the next call. Empty while
  // the start is being judged.
  std::string_view Feed(std::string_view bytes);
  // The bytes have ended: the text still held back. Feed and Finish give
  // nothing after Finish.
  std::string_view Finish();

 private:
  enum class Encoding { kUndecided, kBytes, kUtf16Le, kUtf16Be };

  // Judges the encoding from head_; false while more bytes could change it.
  bool Decide(bool atEnd);
  std::string_view Decoded(std::string_view bytes);
  void AppendUnit(char16_t unit);

  Encoding encoding_ = Encoding::kUndecided;
  bool finished_ = false;
  std::string head_;            // the first bytes, until the encoding is known
  std::string decoded_;         // the text of the piece at hand, when not a view of it
  int oddByte_ = -1;            // a UTF-16 unit's first byte, its second yet to come
  char16_t highSurrogate_ = 0;  // waiting for its low half
};
