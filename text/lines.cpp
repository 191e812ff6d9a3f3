#include "text/lines.h"

#include <cstring>

namespace {

constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";
constexpr std::string_view kUtf16LeMark = "\xff\xfe";
constexpr std::string_view kUtf16BeMark = "\xfe\xff";
constexpr char32_t kReplacement = 0xFFFD;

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

}  // namespace

bool ListLineSplitter::DecideEncoding(bool atEnd) {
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
    // Too few bytes yet to tell a mark from text: wait for more.
    const bool couldBeMark = kUtf8Mark.starts_with(head) ||
                             kUtf16LeMark.starts_with(head) || kUtf16BeMark.starts_with(head);
    if (couldBeMark && !atEnd) return false;
    encoding_ = Encoding::kBytes;
  }
  head_.erase(0, mark);
  return true;
}

void ListLineSplitter::Feed(std::string_view bytes, TextList* lines) {
  if (ended_) return;
  if (encoding_ == Encoding::kUndecided) {
    const std::size_t take = std::min(kUtf8Mark.size() - head_.size(), bytes.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (!DecideEncoding(false)) return;
    const std::string head = std::move(head_);
    head_.clear();
    FeedDecided(head, lines);
  }
  FeedDecided(bytes, lines);
}

void ListLineSplitter::Finish(TextList* lines) {
  if (ended_) return;
  if (encoding_ == Encoding::kUndecided) {
    DecideEncoding(true);
    const std::string head = std::move(head_);
    head_.clear();
    FeedDecided(head, lines);
  }
  if (!ended_ && (oddByte_ >= 0 || highSurrogate_ != 0)) {
    // A unit cut off by the end of the list, or a high surrogate without its pair.
    decoded_.clear();
    AppendUtf8(kReplacement, &decoded_);
    FeedText(decoded_, lines);
  }
  if (!ended_ && !line_.empty()) lines->push_back(std::move(line_));
  line_.clear();
  ended_ = true;
}

void ListLineSplitter::FeedDecided(std::string_view bytes, TextList* lines) {
  if (encoding_ == Encoding::kBytes) {
    FeedText(bytes, lines);
  } else {
    FeedUtf16(bytes, lines);
  }
}

void ListLineSplitter::AppendUnit(char16_t unit) {
  if (highSurrogate_ != 0) {
    if (IsLowSurrogate(unit)) {
      const char32_t c = 0x10000 + ((char32_t{highSurrogate_} - 0xD800) << 10) + (unit - 0xDC00);
      highSurrogate_ = 0;
      AppendUtf8(c, &decoded_);
      return;
    }
    highSurrogate_ = 0;
    AppendUtf8(kReplacement, &decoded_);
  }
  if (IsHighSurrogate(unit)) {
    highSurrogate_ = unit;
  } else if (IsLowSurrogate(unit)) {
    AppendUtf8(kReplacement, &decoded_);
  } else {
    AppendUtf8(unit, &decoded_);
  }
}

void ListLineSplitter::FeedUtf16(std::string_view bytes, TextList* lines) {
  const bool little = encoding_ == Encoding::kUtf16Le;
  const auto unitOf = [little](unsigned char first, unsigned char second) {
    return static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
  };
  decoded_.clear();
  std::size_t i = 0;
  if (oddByte_ >= 0 && !bytes.empty()) {
    AppendUnit(unitOf(static_cast<unsigned char>(oddByte_), static_cast<unsigned char>(bytes[0])));
    oddByte_ = -1;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    AppendUnit(unitOf(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1])));
  }
  if (i < bytes.size()) oddByte_ = static_cast<unsigned char>(bytes[i]);
  FeedText(decoded_, lines);
}

void ListLineSplitter::FeedText(std::string_view text, TextList* lines) {
  if (ended_) return;
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    ended_ = true;
  }
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    if (lf == nullptr) {
      line_.append(text);
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    std::string_view rest = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line_.empty()) {
      // The usual case, a whole line inside one piece: made at its own size.
      if (rest.ends_with('\r')) rest.remove_suffix(1);
      lines->emplace_back(rest);
    } else {
      line_.append(rest);
      if (line_.ends_with('\r')) line_.pop_back();
      lines->push_back(std::move(line_));
      line_.clear();
    }
  }
  if (ended_) {
    // The text ended at the NUL: what came before it is the last line.
    if (!line_.empty()) lines->push_back(std::move(line_));
    line_.clear();
  }
}

TextList SplitListLines(std::string_view bytes) {
  ListLineSplitter splitter;
  TextList lines;
  splitter.Feed(bytes, &lines);
  splitter.Finish(&lines);
  return lines;
}
