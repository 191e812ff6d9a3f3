#include "domain/doi.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "text/percent.h"

namespace {

constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 4> kBlanks = {" ", "\t", "\xC2\xA0", "\xE3\x80\x80"};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The length of the blank text starts with; 0 when it starts with none.
std::size_t BlankAtStart(std::string_view text) {
  for (std::string_view blank : kBlanks) {
    if (text.starts_with(blank)) return blank.size();
  }
  return 0;
}

std::size_t BlankAtEnd(std::string_view text) {
  for (std::string_view blank : kBlanks) {
    if (text.ends_with(blank)) return blank.size();
  }
  return 0;
}

std::string_view TrimDoiBlanks(std::string_view text) {
  while (const std::size_t n = BlankAtStart(text)) text.remove_prefix(n);
  while (const std::size_t n = BlankAtEnd(text)) text.remove_suffix(n);
  return text;
}

Text WithoutInvisible(std::string_view text) {
  // Taken off as the bytes come, so a mark that only forms once another is
  // gone ("\xE2" BOM "\x80\x8B") goes too, and the result holds none.
  Text kept;
  kept.reserve(text.size());
  for (const char c : text) {
    kept.push_back(c);
    const std::string_view tail = std::string_view(kept).substr(kept.size() < 3 ? 0 : kept.size() - 3);
    if (tail == kZeroWidthSpace || tail == kByteOrderMark) kept.resize(kept.size() - 3);
  }
  return kept;
}

Text DecodePercentOnce(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      // A NUL would end the text wherever it went next.
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// What is left after the prefix, and whether the prefix was a URL.
struct Unprefixed {
  std::string_view rest;
  bool url = false;
};

Unprefixed RemovePrefix(std::string_view text) {
  for (std::string_view url : {"https://dx.doi.org/", "http://dx.doi.org/", "https://doi.org/", "http://doi.org/"}) {
    if (StartsWithIgnoringCase(text, url)) return {text.substr(url.size()), true};
  }
  if (StartsWithIgnoringCase(text, "info:doi/")) return {text.substr(9), false};
  if (StartsWithIgnoringCase(text, "doi")) {
    std::string_view rest = text.substr(3);
    const bool colon = rest.starts_with(':');
    if (colon) rest.remove_prefix(1);
    const std::size_t before = rest.size();
    while (const std::size_t n = BlankAtStart(rest)) rest.remove_prefix(n);
    // "doi" alone is no prefix: "doi10.1/x" stays as it is.
    if (colon || rest.size() < before) return {rest, false};
  }
  return {text, false};
}

bool IsDoi(std::string_view text) {
  if (!text.starts_with("10.")) return false;
  std::size_t at = 3;
  bool digit = false;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) {
    digit = digit || text[at] != '.';
    ++at;
  }
  return digit && at < text.size() && text[at] == '/' && at + 1 < text.size();
}

}  // namespace

std::optional<Text> DoiOfLine(std::string_view line) {
  // Both invisible marks begin with one of these bytes; most lines have
  // neither and are read in place.
  Text visible;
  if (line.find_first_of("\xE2\xEF") != std::string_view::npos) {
    visible = WithoutInvisible(line);
    line = visible;
  }
  const Unprefixed unprefixed = RemovePrefix(TrimDoiBlanks(line));
  if (!unprefixed.url) {
    if (!IsDoi(unprefixed.rest)) return std::nullopt;
    return Text(unprefixed.rest);
  }
  // What the escapes stood for is cleaned as the line was, so a DOI given
  // back here gives itself again.
  Text doi(TrimDoiBlanks(WithoutInvisible(DecodePercentOnce(unprefixed.rest))));
  if (!IsDoi(doi)) return std::nullopt;
  return doi;
}

bool HoldsDoi(std::string_view line) {
  if (line.find_first_of("\xE2\xEF") != std::string_view::npos) return DoiOfLine(line).has_value();
  const std::string_view trimmed = TrimDoiBlanks(line);
  // No prefix begins as a DOI does: a bare one, as most lines are, is
  // judged at once.
  if (trimmed.starts_with("10.")) return IsDoi(trimmed);
  const Unprefixed unprefixed = RemovePrefix(trimmed);
  return unprefixed.url ? DoiOfLine(line).has_value() : IsDoi(unprefixed.rest);
}

bool SameDoi(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::size_t DoiHash::operator()(std::string_view doi) const {
  // FNV-1a over the lower-cased bytes: equal under SameDoi, equal hash.
  std::size_t hash = 14695981039346656037ull;
  for (const char c : doi) {
    hash ^= static_cast<unsigned char>(Lower(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

namespace {

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Full-width punctuation, which a DOI written in Chinese text runs into
// without a blank: 、。《》“”‘’（），：；
constexpr std::array<std::string_view, 14> kWideStops = {
    "\xE3\x80\x81", "\xE3\x80\x82", "\xE3\x80\x8A", "\xE3\x80\x8B", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98",
    "\xE2\x80\x99", "\xEF\xBC\x88", "\xEF\xBC\x89", "\xEF\xBC\x8C", "\xEF\xBC\x9A", "\xEF\xBC\x9B", "\xE3\x80\x80"};

// Whether a DOI ends before text[at]: a blank, a quote, a control byte, the
// start of a closing tag, or full-width punctuation.
bool EndsDoi(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'') return true;
  // Past these, only "</" and the lead bytes of the stops below can end it.
  if (c != '<' && c != 0xC2 && c != 0xE2 && c != 0xE3 && c != 0xEF) return false;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("</") || rest.starts_with("\xC2\xA0")) return true;
  for (std::string_view stop : kWideStops) {
    if (rest.starts_with(stop)) return true;
  }
  return false;
}

std::size_t DoiEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && !EndsDoi(text, at)) ++at;
  return at;
}

// Drops what a sentence or a bracket around the DOI left at its end.
std::string_view DropTrailing(std::string_view doi) {
  static constexpr std::string_view kClosing = ")]}>";
  static constexpr std::string_view kOpening = "([{<";
  // Counted once: dropping a closing bracket takes one off its count.
  std::array<std::ptrdiff_t, kClosing.size()> unmatched{};
  for (std::size_t kind = 0; kind < kClosing.size(); ++kind) {
    unmatched[kind] =
        std::count(doi.begin(), doi.end(), kClosing[kind]) - std::count(doi.begin(), doi.end(), kOpening[kind]);
  }
  while (!doi.empty()) {
    const char last = doi.back();
    if (last == '.' || last == ',' || last == ';') {
      doi.remove_suffix(1);
      continue;
    }
    const std::size_t kind = kClosing.find(last);
    if (kind == std::string_view::npos || unmatched[kind] <= 0) break;
    --unmatched[kind];
    doi.remove_suffix(1);
  }
  return doi;
}

// Whether a bare DOI may start at text[at]: "10.", digits and dots (one
// digit at least), "/" and one more byte, with zero-width spaces and marks
// allowed between. Looks no further than that, so a text full of "10."
// that leads nowhere is not read again and again.
bool MayStartDoi(std::string_view text, std::size_t at) {
  if (!text.substr(at).starts_with("10.")) return false;
  bool digit = false;
  for (at += 3; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(kZeroWidthSpace) || rest.starts_with(kByteOrderMark)) {
      at += 2;
      continue;
    }
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.') {
      return digit && c == '/' && at + 1 < text.size() && !EndsDoi(text, at + 1);
    }
  }
  return false;
}

// The DOI of a piece of text that was found to hold one: as DoiOfLine gives
// it, cut where a DOI ends, with DropTrailing; nullopt when nothing is left.
std::optional<Text> FinishDoi(std::string_view piece) {
  std::optional<Text> doi = DoiOfLine(piece);
  if (!doi) return std::nullopt;
  std::string_view cut = std::string_view(*doi).substr(0, DoiEnd(*doi, 0));
  cut = DropTrailing(cut);
  if (!IsDoi(cut)) return std::nullopt;
  return Text(cut);
}

// A BibTeX field "doi = {…}" or "doi = \"…\"" starting at text[at]: its
// value with the escapes of special characters undone, and where it ends.
struct Field {
  Text value;
  std::size_t end = 0;
};

std::optional<Field> BibtexDoiField(std::string_view text, std::size_t at) {
  if (!StartsWithIgnoringCase(text.substr(at), "doi") || (at > 0 && IsAsciiAlnum(text[at - 1]))) return std::nullopt;
  const auto skipSpace = [&](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
  };
  std::size_t i = skipSpace(at + 3);
  if (i >= text.size() || text[i] != '=') return std::nullopt;
  i = skipSpace(i + 1);
  if (i >= text.size() || (text[i] != '{' && text[i] != '"')) return std::nullopt;
  const char open = text[i];
  Field field;
  int depth = 0;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && std::string_view("_%&#$").find(text[i + 1]) != std::string_view::npos) {
      field.value.push_back(text[++i]);
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && depth-- == 0 && open == '{') break;
    if (c == '"' && open == '"' && depth <= 0) break;
    if (c != '{' && c != '}') field.value.push_back(c);
  }
  field.end = std::min(i + 1, text.size());
  return field;
}

// The length of a doi.org URL's scheme and host at text[at], 0 when there
// is none.
std::size_t DoiOrgPrefix(std::string_view text) {
  for (std::string_view url : {"https://dx.doi.org/", "http://dx.doi.org/", "https://doi.org/", "http://doi.org/"}) {
    if (StartsWithIgnoringCase(text, url)) return url.size();
  }
  return 0;
}

}  // namespace

TextList ExtractDois(std::string_view text) {
  TextList found;
  std::unordered_set<Text, DoiHash, DoiEqual> seen;
  const auto take = [&](std::string_view piece) {
    std::optional<Text> doi = FinishDoi(piece);
    if (!doi || !seen.insert(*doi).second) return doi.has_value();
    found.push_back(std::move(*doi));
    return true;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    const bool wordStart = at == 0 || !IsAsciiAlnum(text[at - 1]);
    if (c == 'd' || c == 'D') {
      if (const std::optional<Field> field = BibtexDoiField(text, at); field && take(field->value)) {
        at = field->end;
        continue;
      }
    } else if ((c == 'h' || c == 'H') && DoiOrgPrefix(text.substr(at)) > 0) {
      const std::size_t end = DoiEnd(text, at);
      if (take(text.substr(at, end - at))) {
        at = end;
        continue;
      }
    } else if (c == '1' && wordStart && MayStartDoi(text, at)) {
      const std::size_t end = DoiEnd(text, at);
      if (take(text.substr(at, end - at))) {
        at = end;
        continue;
      }
    }
    // Nothing here: a DOI may still start inside what was looked at.
    ++at;
  }
  return found;
}
