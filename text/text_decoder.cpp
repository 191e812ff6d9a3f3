/*
 * Turns incoming bytes into UTF-8 text, piece by piece. Feed holds the first bytes in head_ until
 * Decide can judge the encoding from a mark or from the zero-byte pattern. After that, raw text is
 * passed on as views of the input, while UTF-16 is rebuilt into decoded_ by Decoded and
 * AppendUnit. oddByte_ and highSurrogate_ carry a split unit or a surrogate pair across pieces,
 * and Finish turns whatever is left of them into U+FFFD.
 */
#include "text/text_decoder.h"

#include <utility>

namespace {

constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";
constexpr std::string_view kUtf16LeMark = "\xff\xfe";
constexpr std::string_view kUtf16BeMark = "\xfe\xff";
constexpr char32_t kReplacement = 0xFFFD;

// Writes one code point as 1 to 4 UTF-8 bytes, chosen by its range; U+4E2D becomes E4 B8 AD.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether head, a text without a mark, reads as UTF-16 with its low byte
// first (lowFirst) or last, by its zero bytes: a list of DOIs or any Latin
// text in UTF-16 is mostly characters below 0x0100.
bool LooksLikeUtf16(std::string_view head, bool lowFirst) {
  const std::size_t units = head.size() / 2;
  // Fewer than 2 units (4 bytes) never counts as UTF-16, so a very short text is read as raw
  // bytes.
  if (units < 2) return false;
  std::size_t narrow = 0;
  for (std::size_t i = 0; i < units; ++i) {
    const bool lowZero = head[2 * i + (lowFirst ? 0 : 1)] == '\0';
    const bool highZero = head[2 * i + (lowFirst ? 1 : 0)] == '\0';
    if (lowZero) return false;  // a NUL, or a wide character with a zero low byte: raw bytes are likelier
    if (highZero) ++narrow;
  }
  // At least three in four units must be narrow: 512 bytes give 256 units, which needs 192 narrow
  // ones.
  return narrow * 4 >= units * 3;
}

}  // namespace

bool TextDecoder::Decide(bool atEnd) {
  const std::string_view head = head_;
  std::size_t mark = 0;
  if (head.starts_with(kUtf16LeMark)) {
    encoding_ = Encoding::kUtf16Le;
    mark = kUtf16LeMark.size();
  } else if (head.starts_with(kUtf16BeMark)) {
    encoding_ = Encoding::kUtf16Be;
    mark = kUtf16BeMark.size();
  } else if (head.starts_with(kUtf8Mark)) {
    encoding_ = Encoding::kBytes;
    mark = kUtf8Mark.size();
  } else {
    // A head that is still a prefix of a mark could become one. The empty head is a prefix of
    // every mark, so it always waits.
    const bool couldBeMark =
        kUtf8Mark.starts_with(head) || kUtf16LeMark.starts_with(head) || kUtf16BeMark.starts_with(head);
    // Unless the input has ended, nothing is decided before kUtf16SniffBytes bytes are held, so
    // the sniff always sees a full sample.
    if (!atEnd && (couldBeMark || head.size() < kUtf16SniffBytes)) return false;
    const std::string_view sample = head.substr(0, kUtf16SniffBytes);
    encoding_ = LooksLikeUtf16(sample, true)    ? Encoding::kUtf16Le
                : LooksLikeUtf16(sample, false) ? Encoding::kUtf16Be
                                                : Encoding::kBytes;
  }
  // Only the mark is dropped; the bytes after it go out with the first decoded piece.
  head_.erase(0, mark);
  return true;
}

std::string_view TextDecoder::Feed(std::string_view bytes) {
  if (finished_) return {};
  // Once the encoding is decided, head_ is no longer used, and each piece is decoded directly.
  if (encoding_ != Encoding::kUndecided) return Decoded(bytes);
  head_.append(bytes);
  if (!Decide(false)) return {};
  // The held-back start goes out with this piece; it is kept alive as the
  // decoder's own text until the next call.
  std::string head = std::move(head_);
  head_.clear();
  if (encoding_ == Encoding::kBytes) {
    // Moving the head into decoded_ keeps the returned view valid after the local string is
    // destroyed.
    decoded_ = std::move(head);
    return decoded_;
  }
  // Decoded writes into decoded_, so the view returned does not depend on the local head.
  return Decoded(head);
}

std::string_view TextDecoder::Finish() {
  if (finished_) return {};
  std::string_view text;
  if (encoding_ == Encoding::kUndecided) {
    // With atEnd set, Decide always chooses an encoding, even for a few bytes or none.
    Decide(true);
    std::string head = std::move(head_);
    head_.clear();
    if (encoding_ == Encoding::kBytes) {
      decoded_ = std::move(head);
      text = decoded_;
    } else {
      text = Decoded(head);
    }
  } else {
    // The encoding was decided earlier, so there is nothing held back; decoded_ is cleared so that
    // only a replacement can follow.
    decoded_.clear();
  }
  finished_ = true;
  // Nothing is pending, so the text held back (possibly empty) is all that remains.
  if (oddByte_ < 0 && highSurrogate_ == 0) return text;
  // A unit cut off by the end, or a high surrogate without its pair.
  if (text.data() != decoded_.data()) decoded_.assign(text);
  AppendUtf8(kReplacement, &decoded_);
  return decoded_;
}

std::string_view TextDecoder::Decoded(std::string_view bytes) {
  // Raw text is returned as a view of the caller's bytes, with no copy.
  if (encoding_ == Encoding::kBytes) return bytes;
  const bool little = encoding_ == Encoding::kUtf16Le;
  const auto unitOf = [little](unsigned char first, unsigned char second) {
    // Little-endian bytes 31 00 give unit 0x0031; big-endian 00 31 give the same unit.
    return static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
  };
  decoded_.clear();
  std::size_t i = 0;
  // A byte left over from the previous piece pairs with the first byte of this piece.
  if (oddByte_ >= 0 && !bytes.empty()) {
    AppendUnit(unitOf(static_cast<unsigned char>(oddByte_), static_cast<unsigned char>(bytes[0])));
    oddByte_ = -1;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    AppendUnit(unitOf(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1])));
  }
  // A trailing unpaired byte waits for the next piece, or for Finish, where it becomes U+FFFD.
  if (i < bytes.size()) oddByte_ = static_cast<unsigned char>(bytes[i]);
  return decoded_;
}

void TextDecoder::AppendUnit(char16_t unit) {
  if (highSurrogate_ != 0) {
    if (IsLowSurrogate(unit)) {
      // Pairs D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      const char32_t c = 0x10000 + ((char32_t{highSurrogate_} - 0xD800) << 10) + (unit - 0xDC00);
      highSurrogate_ = 0;
      AppendUtf8(c, &decoded_);
      return;
    }
    highSurrogate_ = 0;
    // A high surrogate with no low half becomes U+FFFD; the current unit is then handled on its
    // own below.
    AppendUtf8(kReplacement, &decoded_);
  }
  if (IsHighSurrogate(unit)) {
    highSurrogate_ = unit;
  } else if (IsLowSurrogate(unit)) {
    // A low surrogate with no high surrogate before it becomes U+FFFD.
    AppendUtf8(kReplacement, &decoded_);
  } else {
    AppendUtf8(unit, &decoded_);
  }
}
