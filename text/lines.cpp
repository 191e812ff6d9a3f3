#include "text/lines.h"

#include <algorithm>
#include <cstring>
#include <string>

Text LongLineText(std::string_view head, std::uint64_t bytes) {
  head = head.substr(0, kMaxListLineBytes);
  // A character the cut left incomplete goes whole.
  std::size_t lead = head.size();
  while (lead > 0 && head.size() - lead < 3 && (static_cast<unsigned char>(head[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const auto c = static_cast<unsigned char>(head[lead - 1]);
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (head.size() - (lead - 1) < length) head = head.substr(0, lead - 1);
  }
  return ConcatTexts("（过长的行，共 ", std::to_string(bytes), " 字节）", head);
}

void ListLineSplitter::Feed(std::string_view bytes, TextList* lines) {
  if (ended_) return;
  FeedText(decoder_.Feed(bytes), lines);
}

void ListLineSplitter::Finish(TextList* lines) {
  if (ended_) return;
  FeedText(decoder_.Finish(), lines);
  // The last line, without a line end: a CR at its end stays.
  if (lineBytes_ > 0) {
    lastByteCr_ = false;
    EndLine(lines, false);
  }
  ended_ = true;
}

void ListLineSplitter::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  lineBytes_ += bytes.size();
  lastByteCr_ = bytes.back() == '\r';
  if (line_.size() < kMaxListLineBytes) line_.append(bytes.substr(0, kMaxListLineBytes - line_.size()));
}

void ListLineSplitter::EndLine(TextList* lines, bool byLf) {
  if (byLf && lastByteCr_) {
    --lineBytes_;
    if (line_.size() > lineBytes_) line_.pop_back();
  }
  // A line end right after NUL bytes, and NUL bytes right after a line end,
  // are the same line end.
  const bool merged = lineBytes_ == 0 && (byLf ? afterNul_ : true);
  if (!merged && lineBytes_ > kMaxListLineBytes) {
    ++longLines_;
    lines->push_back(LongLineText(line_, lineBytes_));
  } else if (!merged) {
    lines->push_back(std::move(line_));
  }
  afterNul_ = !byLf;
  line_.clear();
  lineBytes_ = 0;
  lastByteCr_ = false;
}

void ListLineSplitter::FeedText(std::string_view text, TextList* lines) {
  // Found once per piece: most lists hold no NUL at all.
  std::size_t nul = text.find('\0');
  std::size_t at = 0;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, '\n', std::min(text.size(), nul) - at);
    const std::size_t end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::min(text.size(), nul);
    if (end == text.size()) {
      Append(text.substr(at));
      return;
    }
    const bool byLf = text[end] == '\n';
    std::string_view rest = text.substr(at, end - at);
    at = end + 1;
    if (!byLf) {
      ++nulBytes_;
      nul = text.find('\0', at);
    }
    if (lineBytes_ == 0 && byLf && !afterNul_ && rest.size() <= kMaxListLineBytes) {
      // The usual case, a whole line inside one piece: made at its own size.
      if (rest.ends_with('\r')) rest.remove_suffix(1);
      lines->emplace_back(rest);
      continue;
    }
    Append(rest);
    EndLine(lines, byLf);
  }
}

TextList SplitListLines(std::string_view bytes) {
  ListLineSplitter splitter;
  TextList lines;
  splitter.Feed(bytes, &lines);
  splitter.Finish(&lines);
  return lines;
}
