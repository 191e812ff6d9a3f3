/*
 * Turns one pasted line into a bare DOI, or nothing when none is found. DoiOfLine first drops
 * zero-width spaces and byte order marks, then trims blank characters from both ends. It then
 * strips one URL, "info:doi/" or "doi" prefix, percent-decodes the rest only when a URL prefix was
 * removed, and checks the result's shape. SameDoi and DoiHash both fold ASCII letters through
 * Lower, so they agree when used as a hash map's equality and hash.
 */
#include "harvest/doi.h"

#include <array>

namespace {

constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 4> kBlanks = {" ", "\t", "\xC2\xA0", "\xE3\x80\x80"};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lower-cased, so prefix must already be lower-case ASCII, as every prefix passed
// here is.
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

// Loops until no kBlanks entry matches, so mixed runs of different blanks at either end all go.
std::string_view TrimDoiBlanks(std::string_view text) {
  while (const std::size_t n = BlankAtStart(text)) text.remove_prefix(n);
  while (const std::size_t n = BlankAtEnd(text)) text.remove_suffix(n);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a single pass: "10.1000%2Fx" gives "10.1000/x", while "%252F" gives "%2F" and stays that
// way.
Text DecodePercentOnce(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test needs two characters after '%', so a '%' near the end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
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
  // "doi" counts as a prefix only when a colon or at least one blank follows it.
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

// "10.1/x" passes, while "10../x" fails because it has no digit and "10.1/" fails because nothing
// follows the slash.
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
  Text kept;
  kept.reserve(line.size());
  while (!line.empty()) {
    // Both markers are three bytes long, and they are removed wherever they appear in the line,
    // not only at its start.
    if (line.starts_with(kZeroWidthSpace) || line.starts_with(kByteOrderMark)) {
      line.remove_prefix(3);
      continue;
    }
    kept.push_back(line.front());
    line.remove_prefix(1);
  }
  const Unprefixed unprefixed = RemovePrefix(TrimDoiBlanks(kept));
  // Without a URL prefix nothing is decoded, so a bare "10.1000%2Fx" fails IsDoi at the '%'.
  Text doi = unprefixed.url ? DecodePercentOnce(unprefixed.rest) : Text(unprefixed.rest);
  if (!IsDoi(doi)) return std::nullopt;
  return doi;
}

// Folds only ASCII letters; any other bytes must match exactly.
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
