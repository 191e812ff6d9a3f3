/*
 * Implements the byte-string operations of text.h by turning 1-based int64 positions into 0-based
 * offsets at each public entry. Searches go through FindForward and FindBackward, which use
 * memmem, memchr or memrchr and confirm candidates byte by byte. Case-ignoring matching covers
 * ASCII letters only. ReplaceText picks one of three copy strategies from the sizes of the search
 * text and the replacement.
 */
#include "runtime/text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Only 'A' to 'Z' change; bytes of 0x80 and up, such as UTF-8 sequences, pass through.
constexpr unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// When s has no ASCII letter, a case-ignoring search equals an exact one, which lets the fast
// exact paths serve it.
bool HasAsciiLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
  });
}

bool EqualsIgnoringCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Offset of the first s in t at or after from, or npos. Case-ignoring
// searches with no letter in s are plain searches; the others look for the
// first byte in either case with memchr and compare the rest.
std::size_t FindForward(std::string_view t, std::string_view s, std::size_t from, bool ignoreCase) {
  // These tests come before any subtraction, so t.size() - from cannot wrap around.
  if (s.empty() || from > t.size() || s.size() > t.size() - from) return std::string_view::npos;
  if (!ignoreCase || !HasAsciiLetter(s)) {
    if (s.size() > 2) {
      const void* hit = memmem(t.data() + from, t.size() - from, s.data(), s.size());
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t.data()) : std::string_view::npos;
    }
    // For one- and two-byte texts (a backslash, CR LF) memchr beats memmem's setup.
    const char* p = t.data() + from;
    // end is one past the last offset where a match can start: with t "abcd" and s "cd", p stops
    // at offset 2, so p[1] stays inside t.
    const char* end = t.data() + t.size() - (s.size() - 1);
    while (p < end) {
      p = static_cast<const char*>(std::memchr(p, s[0], static_cast<std::size_t>(end - p)));
      if (!p) return std::string_view::npos;
      if (s.size() == 1 || p[1] == s[1]) return static_cast<std::size_t>(p - t.data());
      ++p;
    }
    return std::string_view::npos;
  }
  const unsigned char first = static_cast<unsigned char>(s[0]);
  const unsigned char lo = AsciiLower(first);
  // up is the other case of the first byte only when it is a letter; otherwise it equals lo and
  // the second memchr is skipped.
  const unsigned char up = (lo >= 'a' && lo <= 'z') ? static_cast<unsigned char>(lo - ('a' - 'A')) : lo;
  const std::size_t last = t.size() - s.size();  // last offset a match may start at
  std::size_t i = from;
  while (i <= last) {
    const std::size_t span = last - i + 1;
    const char* p = t.data() + i;
    const char* a = static_cast<const char*>(std::memchr(p, lo, span));
    // up is searched only in the bytes before a, so c is whichever candidate comes first; in
    // "xAbab" with s "ab", a is offset 3 and b is offset 1, so c is offset 1.
    const char* b = (up == lo) ? nullptr : static_cast<const char*>(std::memchr(p, up, a ? static_cast<std::size_t>(a - p) : span));
    const char* c = b ? b : a;
    if (!c) return std::string_view::npos;
    const std::size_t at = static_cast<std::size_t>(c - t.data());
    // The first byte already matched in one of its cases, so only the remaining bytes are
    // compared.
    if (EqualsIgnoringCase(c + 1, s.data() + 1, s.size() - 1)) return at;
    i = at + 1;
  }
  return std::string_view::npos;
}

// Offset of the last s in t that ends at or before offset end, or npos.
std::size_t FindBackward(std::string_view t, std::string_view s, std::size_t end, bool ignoreCase) {
  // end is an exclusive offset, so a match must fit wholly in [0, end).
  if (s.empty() || s.size() > end) return std::string_view::npos;
  if (!ignoreCase || !HasAsciiLetter(s)) {
    // memrchr finds candidates for the last byte; memcmp confirms the rest.
    const char last = s.back();
    std::size_t limit = end;  // candidates for the last byte lie in [s.size() - 1, limit)
    while (limit >= s.size()) {
      const char* base = t.data() + s.size() - 1;
      // base is the lowest offset the last byte of a match can occupy. For t "abcabc", s "bc" and
      // end 6, the search covers offsets 1 to 5, finds 'c' at 5, and the match starts at 4.
      const void* hit = memrchr(base, last, limit - (s.size() - 1));
      if (!hit) return std::string_view::npos;
      const std::size_t lastAt = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
      const std::size_t at = lastAt + 1 - s.size();
      if (std::memcmp(t.data() + at, s.data(), s.size() - 1) == 0) return at;
      // The next search covers only bytes before the rejected candidate.
      limit = lastAt;
    }
    return std::string_view::npos;
  }
  // As forward: candidates for the last byte in either case, then the rest.
  const unsigned char lo = AsciiLower(static_cast<unsigned char>(s.back()));
  const unsigned char up = (lo >= 'a' && lo <= 'z') ? static_cast<unsigned char>(lo - ('a' - 'A')) : lo;
  const char* base = t.data() + s.size() - 1;  // candidates lie in [base, t.data() + limit)
  std::size_t limit = end;
  while (limit >= s.size()) {
    const std::size_t span = limit - (s.size() - 1);
    const char* a = static_cast<const char*>(memrchr(base, lo, span));
    // up is searched only after a, so c is the later of the two candidates, which a backward
    // search wants.
    const char* from = a ? a + 1 : base;
    const char* b = (up == lo) ? nullptr
                               : static_cast<const char*>(memrchr(from, up, static_cast<std::size_t>(t.data() + limit - from)));
    const char* c = b ? b : a;
    if (!c) return std::string_view::npos;
    const std::size_t at = static_cast<std::size_t>(c - t.data()) + 1 - s.size();
    if (EqualsIgnoringCase(t.data() + at, s.data(), s.size() - 1)) return at;
    limit = static_cast<std::size_t>(c - t.data());
  }
  return std::string_view::npos;
}

// The comparison is made in uint64, so an n above SIZE_MAX on a narrower size_t still clamps to
// limit.
std::size_t ClampCount(std::int64_t n, std::size_t limit) {
  if (n <= 0) return 0;
  return static_cast<std::uint64_t>(n) > limit ? limit : static_cast<std::size_t>(n);
}

}  // namespace

std::int64_t TextLength(std::string_view t) { return static_cast<std::int64_t>(t.size()); }

Text LeftText(std::string_view t, std::int64_t n) { return Text(t.substr(0, ClampCount(n, t.size()))); }

Text RightText(std::string_view t, std::int64_t n) {
  const std::size_t k = ClampCount(n, t.size());
  return Text(t.substr(t.size() - k));
}

Text MidText(std::string_view t, std::int64_t start, std::int64_t n) {
  // A 1-based start becomes a 0-based offset, with starts below 1 treated as 1.
  const std::int64_t from = std::max<std::int64_t>(start, 1) - 1;
  if (n <= 0 || from >= TextLength(t)) return Text();
  // substr also stops at the end of t: MidText("abcdef", 3, 2) gives offset 2 and a count of 2, so
  // "cd".
  return Text(t.substr(static_cast<std::size_t>(from), ClampCount(n, t.size())));
}

std::int64_t FindText(std::string_view t, std::string_view s, std::optional<std::int64_t> start,
                      bool ignoreCase) {
  const std::int64_t from = std::max<std::int64_t>(start.value_or(1), 1) - 1;
  if (from >= TextLength(t)) return kNotFound;
  const std::size_t at = FindForward(t, s, static_cast<std::size_t>(from), ignoreCase);
  return at == std::string_view::npos ? kNotFound : static_cast<std::int64_t>(at) + 1;
}

std::int64_t FindTextBackward(std::string_view t, std::string_view s, std::optional<std::int64_t> start,
                              bool ignoreCase) {
  std::size_t end = t.size();
  if (start) {
    if (*start < 1) return kNotFound;
    // The match must end before 1-based position start, so the exclusive end offset is start - 1.
    // FindTextBackward("abcabc", "bc", 6) uses end 5, finds offset 1 and returns 2.
    end = std::min<std::uint64_t>(static_cast<std::uint64_t>(*start - 1), t.size());
  }
  const std::size_t at = FindBackward(t, s, end, ignoreCase);
  return at == std::string_view::npos ? kNotFound : static_cast<std::int64_t>(at) + 1;
}

Text ReplaceText(std::string_view t, std::string_view s, const ReplaceTextOptions& options) {
  const std::int64_t from = std::max<std::int64_t>(options.start.value_or(1), 1) - 1;
  if (s.empty() || from >= TextLength(t)) return Text(t);
  // With no count the limit is effectively unbounded; a count of zero or less clamps to 0, so no
  // replacement is made.
  std::uint64_t left = options.count ? ClampCount(*options.count, SIZE_MAX) : SIZE_MAX;
  const std::string_view r = options.replacement;
  Text out;
  std::size_t copied = 0;
  std::size_t at = static_cast<std::size_t>(from);
  // This path applies only when a single byte is swapped for at most one byte, compared exactly,
  // with no count limit.
  if (s.size() == 1 && r.size() <= 1 && (options.caseSensitive || !HasAsciiLetter(s)) && !options.count) {
    // One byte out, at most one in, everywhere: a single copying pass.
    out.resize(t.size());
    char* w = out.data();
    // Bytes before start are copied unchanged.
    std::memcpy(w, t.data(), at);
    w += at;
    const char b = s[0];
    for (const char c : t.substr(at)) {
      if (c != b) {
        *w++ = c;
      } else if (!r.empty()) {
        *w++ = r[0];
      }
    }
    // Each removed byte left the buffer one byte too long, so it is cut to what was written.
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
  }
  if (r.size() <= s.size()) {
    // The result is never longer than t: write through a pointer into a
    // buffer of t's size, which keeps dense matches (a page full of
    // backslashes) as cheap as a plain copy.
    out.resize(t.size());
    char* w = out.data();
    // left counts the replacements still allowed.
    while (left > 0) {
      at = FindForward(t, s, at, !options.caseSensitive);
      if (at == std::string_view::npos) break;
      std::memcpy(w, t.data() + copied, at - copied);
      w += at - copied;
      if (!r.empty()) std::memcpy(w, r.data(), r.size());  // an omitted replacement has no data
      w += r.size();
      // The search resumes after the match, so matches never overlap.
      at += s.size();
      copied = at;
      --left;
    }
    std::memcpy(w, t.data() + copied, t.size() - copied);
    w += t.size() - copied;
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
  }
  // When the replacement is longer than s, the output only grows, so t.size() is a lower bound for
  // the reservation.
  out.reserve(t.size());
  while (left > 0) {
    at = FindForward(t, s, at, !options.caseSensitive);
    if (at == std::string_view::npos) break;
    out.append(t.substr(copied, at - copied));
    out.append(r);
    at += s.size();
    copied = at;
    --left;
  }
  out.append(t.substr(copied));
  return out;
}

Text ToUpper(std::string_view t) {
  Text out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

Text ToLower(std::string_view t) {
  Text out(t);
  for (char& c : out) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
  return out;
}

Text TrimBlanks(std::string_view t) {
  // Only spaces and tabs count as blanks; newlines and CR stay.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t b = 0, e = t.size();
  while (b < e && blank(t[b])) ++b;
  while (e > b && blank(t[e - 1])) --e;
  return Text(t.substr(b, e - b));
}

Text BlankText(std::int64_t n) { return n <= 0 ? Text() : Text(static_cast<std::size_t>(n), ' '); }

TextList SplitText(std::string_view t, std::string_view sep) {
  TextList pieces;
  if (t.empty()) return pieces;
  if (sep.empty()) {
    pieces.emplace_back(t);
    return pieces;
  }
  std::size_t from = 0;
  // The loop stops once from reaches the end, so a trailing separator adds no empty piece: "a,"
  // gives {"a"}.
  while (from < t.size()) {
    const std::size_t at = FindForward(t, sep, from, false);
    if (at == std::string_view::npos) {
      pieces.emplace_back(t.substr(from));
      break;
    }
    pieces.emplace_back(t.substr(from, at - from));
    from = at + sep.size();
  }
  return pieces;
}

std::int32_t TextToInt(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::int64_t value = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    // Capping the value at INT32_MAX + 1 keeps long digit strings from overflowing int64, and it
    // still lets "-2147483648" reach INT32_MIN exactly.
    value = std::min<std::int64_t>(value * 10 + (t[i] - '0'), std::int64_t{INT32_MAX} + 1);
  }
  if (negative) value = -value;
  // A positive value of INT32_MAX + 1 is clamped down to INT32_MAX here.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

bool TextEquals(std::string_view a, std::string_view b) { return a == b; }
