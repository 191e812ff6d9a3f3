#include "domain/doi_finder.h"

#include <algorithm>
#include <array>

#include "text/lines.h"
#include "text/percent.h"

namespace {

constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The escapes of BibTeX values: "\_" stands for "_".
constexpr std::string_view kEscaped = "_%&#$";

// A line is searched in parts of about this size: a text without line ends
// is never held whole.
constexpr std::size_t kPartBytes = 1 << 20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The length of an invisible mark at text[at]; 0 for none.
std::size_t InvisibleAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  return rest.starts_with(kZeroWidthSpace) || rest.starts_with(kByteOrderMark) ? 3 : 0;
}

// Full-width punctuation, which a DOI written in Chinese text runs into
// without a blank: 、。《》“”‘’（），：；, and the ideographic space.
constexpr std::array<std::string_view, 14> kWideStops = {
    "\xE3\x80\x81", "\xE3\x80\x82", "\xE3\x80\x8A", "\xE3\x80\x8B", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98",
    "\xE2\x80\x99", "\xEF\xBC\x88", "\xEF\xBC\x89", "\xEF\xBC\x8C", "\xEF\xBC\x9A", "\xEF\xBC\x9B", "\xE3\x80\x80"};

// Whether the "<" at text[at] opens markup: "</", "<!", "<?", or a tag name
// followed by ">", "/" or a blank. Decided by what follows within text only,
// so a DOI cut here reads the same when searched again.
bool OpensMarkup(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return false;
  const char next = text[at + 1];
  if (next == '/' || next == '!' || next == '?') return true;
  if (!((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))) return false;
  std::size_t end = at + 2;
  while (end < text.size() && IsAsciiAlnum(text[end])) ++end;
  return end < text.size() && (text[end] == '>' || text[end] == '/' || static_cast<unsigned char>(text[end]) <= 0x20);
}

// Whether a DOI (or a URL) ends before text[at].
bool EndsDoi(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'') return true;
  if (c == '<') return OpensMarkup(text, at);
  // Past these, only the lead bytes of the stops below can end it.
  if (c != 0xC2 && c != 0xE2 && c != 0xE3 && c != 0xEF) return false;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\xC2\xA0")) return true;
  return std::any_of(kWideStops.begin(), kWideStops.end(), [rest](std::string_view stop) { return rest.starts_with(stop); });
}

// Where the "10.NNNN/" of a DOI at text[at] ends (past its "/"): four
// digits or more, then dotted sub-codes, invisible marks allowed between;
// npos when there is none.
std::size_t RegistrantEnd(std::string_view text, std::size_t at) {
  if (!text.substr(at).starts_with("10.")) return std::string_view::npos;
  std::size_t digits = 0;   // of the code at hand
  bool first = true;        // the registrant code, not a sub-code
  for (at += 3; at < text.size(); ++at) {
    if (const std::size_t mark = InvisibleAt(text, at)) {
      at += mark - 1;
    } else if (IsDigit(text[at])) {
      ++digits;
    } else if (text[at] == '.' && digits >= (first ? 4u : 1u)) {
      first = false;
      digits = 0;
    } else {
      const bool ends = text[at] == '/' && digits >= (first ? 4u : 1u);
      return ends ? at + 1 : std::string_view::npos;
    }
  }
  return std::string_view::npos;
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
    if (last == '.' || last == ',' || last == ';' || last == ':') {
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

// Where a URL whose body (past its scheme) starts at text[at] ends: where a
// DOI would, or at a closing bracket the URL did not open.
std::size_t UrlEnd(std::string_view text, std::size_t at) {
  static constexpr std::string_view kClosing = ")]}>";
  static constexpr std::string_view kOpening = "([{<";
  std::array<int, kClosing.size()> open{};
  for (; at < text.size() && !EndsDoi(text, at); ++at) {
    if (const std::size_t kind = kOpening.find(text[at]); kind != std::string_view::npos) {
      ++open[kind];
    } else if (const std::size_t closing = kClosing.find(text[at]); closing != std::string_view::npos) {
      if (open[closing]-- == 0) break;
    }
  }
  return at;
}

// The length of the doi.org host at text[at] with its "/" ("doi.org/",
// "dx.doi.org/", "www.doi.org/", any case); 0 for none.
std::size_t DoiHostAt(std::string_view text, std::size_t at) {
  for (std::string_view host : {"doi.org/", "dx.doi.org/", "www.doi.org/"}) {
    if (StartsWithIgnoringCase(text.substr(at), host)) return host.size() - 1;
  }
  return 0;
}

// What a search takes in: the whole text, a field's value, or a decoded
// part of a URL, where only bare DOIs are searched.
enum class Depth { kText, kValue, kDecoded };

class Finder {
 public:
  explicit Finder(const DoiSink& onDoi) : onDoi_(onDoi) {}

  bool stopped() const { return stopped_; }

  // Searches text, a line or lines whole (a DOI never spans a line end).
  void Search(std::string_view text, Depth depth = Depth::kText);

 private:
  // Each returns where the search goes on, npos when nothing was taken at.
  std::size_t TakeBare(std::string_view text, std::size_t at);
  // A URL or a field that begins with text[at], a letter.
  std::size_t TakeWord(std::string_view text, std::size_t at, Depth depth);
  std::size_t TakeUrl(std::string_view text, std::size_t body, bool withHost);
  std::size_t TakeField(std::string_view text, std::size_t at);
  // Searches a part of a URL, decoded once.
  void SearchDecoded(std::string_view part);
  // Hands the DOI that raw, a bare DOI's extent, holds to the sink; false
  // when it holds none.
  bool Give(std::string_view raw);

  const DoiSink& onDoi_;
  bool stopped_ = false;
  Text value_;    // a field's value
  Text decoded_;  // a URL's part, decoded
  Text cleaned_;  // a DOI, invisible marks and escapes taken out
};

void Finder::Search(std::string_view text, Depth depth) {
  std::size_t at = 0;
  while (at < text.size() && !stopped_) {
    const char c = Lower(text[at]);
    std::size_t next = std::string_view::npos;
    if (c == '1') {
      next = TakeBare(text, at);
    } else if (depth != Depth::kDecoded && (c == 'h' || c == 'd' || c == 'w' || c == 'u' || c == 'i')) {
      next = TakeWord(text, at, depth);
    }
    // Nothing here: a DOI may still start inside what was looked at.
    at = next == std::string_view::npos ? at + 1 : std::max(next, at + 1);
  }
}

std::size_t Finder::TakeWord(std::string_view text, std::size_t at, Depth depth) {
  const std::string_view rest = text.substr(at);
  const char c = Lower(text[at]);
  if (c == 'h') {
    if (StartsWithIgnoringCase(rest, "http://")) return TakeUrl(text, at + 7, true);
    if (StartsWithIgnoringCase(rest, "https://")) return TakeUrl(text, at + 8, true);
    return std::string_view::npos;
  }
  const char before = at == 0 ? ' ' : text[at - 1];
  if (IsAsciiAlnum(before)) return std::string_view::npos;
  if (c == 'd' && depth == Depth::kText) {
    if (const std::size_t end = TakeField(text, at); end != std::string_view::npos) return end;
  }
  // A doi.org host, not the end of another host's name.
  if ((c == 'd' || c == 'w') && before != '.' && before != '-') {
    if (const std::size_t host = DoiHostAt(text, at)) return TakeUrl(text, at + host, false);
  }
  if (c == 'u' && StartsWithIgnoringCase(rest, "urn:doi:")) return TakeUrl(text, at + 8, false);
  if (c == 'i' && StartsWithIgnoringCase(rest, "info:doi/")) return TakeUrl(text, at + 9, false);
  return std::string_view::npos;
}

std::size_t Finder::TakeBare(std::string_view text, std::size_t at) {
  // At the start of a word, and not after "//", where it is a host's address.
  if (at > 0 && IsAsciiAlnum(text[at - 1])) return std::string_view::npos;
  if (at >= 2 && text[at - 1] == '/' && text[at - 2] == '/') return std::string_view::npos;
  const std::size_t suffix = RegistrantEnd(text, at);
  if (suffix == std::string_view::npos) return suffix;
  std::size_t end = suffix;
  while (end < text.size() && !EndsDoi(text, end)) ++end;
  if (end == suffix || !Give(text.substr(at, end - at))) return std::string_view::npos;
  return end;
}

std::size_t Finder::TakeUrl(std::string_view text, std::size_t body, bool withHost) {
  const std::size_t end = UrlEnd(text, body);
  std::string_view rest = text.substr(body, end - body);
  if (withHost) {
    // The host (and a user and port) is no place for a DOI.
    const std::size_t path = rest.find_first_of("/?#");
    rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
  }
  const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
  SearchDecoded(rest.substr(0, pathEnd));
  if (pathEnd < rest.size() && rest[pathEnd] == '?') {
    std::string_view query = rest.substr(pathEnd + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty() && !stopped_) {
      const std::size_t amp = std::min(query.find('&'), query.size());
      const std::string_view pair = query.substr(0, amp);
      const std::size_t equals = pair.find('=');
      SearchDecoded(equals == std::string_view::npos ? pair : pair.substr(equals + 1));
      query.remove_prefix(std::min(amp + 1, query.size()));
    }
  }
  return end;
}

void Finder::SearchDecoded(std::string_view part) {
  if (part.find("10.") == std::string_view::npos && part.find('%') == std::string_view::npos) return;
  decoded_.clear();
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    // An escape of a BibTeX value ("\%2F") is undone first.
    if (c == '\\' && i + 1 < part.size() && kEscaped.find(part[i + 1]) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < part.size()) {
      const int high = HexDigitValue(part[i + 1]);
      const int low = HexDigitValue(part[i + 2]);
      // A NUL would end the DOI wherever it went next.
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        decoded_.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded_.push_back(c);
  }
  Search(decoded_, Depth::kDecoded);
}

std::size_t Finder::TakeField(std::string_view text, std::size_t at) {
  if (!StartsWithIgnoringCase(text.substr(at), "doi")) return std::string_view::npos;
  const auto skipBlanks = [&](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
  };
  std::size_t i = skipBlanks(at + 3);
  if (i >= text.size() || text[i] != '=') return std::string_view::npos;
  i = skipBlanks(i + 1);
  if (i >= text.size() || (text[i] != '{' && text[i] != '"')) return std::string_view::npos;
  const bool braced = text[i] == '{';
  value_.clear();
  int depth = 0;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return std::string_view::npos;  // a field on one line only
    if (c == '\\' && i + 1 < text.size() && kEscaped.find(text[i + 1]) != std::string_view::npos) {
      value_.push_back(text[++i]);
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
    } else if (c == '}' ? braced : (c == '"' && !braced && depth == 0)) {
      // The field's end: what it holds is searched as a value of its own.
      Search(value_, Depth::kValue);
      return i + 1;
    } else if (c != '}') {
      value_.push_back(c);
    }
  }
  return std::string_view::npos;
}

bool Finder::Give(std::string_view raw) {
  std::string_view doi = raw;
  if (raw.find_first_of("\xE2\xEF\\{") != std::string_view::npos) {
    // Taken out as the bytes come, so a mark that only forms once another
    // is gone ("\xE2" BOM "\x80\x8B") goes too, and so do backslashes
    // before an escaped character however many they are.
    cleaned_.clear();
    for (const char c : raw) {
      if (kEscaped.find(c) != std::string_view::npos) {
        while (!cleaned_.empty() && cleaned_.back() == '\\') cleaned_.pop_back();
      }
      // "{\_}", as a reference manager writes it, is "_" as well.
      const std::size_t n = cleaned_.size();
      if (c == '}' && n >= 2 && cleaned_[n - 2] == '{' && kEscaped.find(cleaned_[n - 1]) != std::string_view::npos) {
        cleaned_.erase(n - 2, 1);
        continue;
      }
      cleaned_.push_back(c);
      const std::string_view tail = std::string_view(cleaned_).substr(cleaned_.size() < 3 ? 0 : cleaned_.size() - 3);
      if (tail == kZeroWidthSpace || tail == kByteOrderMark) cleaned_.resize(cleaned_.size() - 3);
    }
    doi = cleaned_;
    // What was taken out may have joined bytes that end a DOI ("<" mark "br>").
    for (std::size_t at = 0; at < doi.size(); ++at) {
      if (EndsDoi(doi, at)) {
        doi = doi.substr(0, at);
        break;
      }
    }
  }
  doi = DropTrailing(doi);
  const std::size_t suffix = RegistrantEnd(doi, 0);
  if (suffix == std::string_view::npos || suffix >= doi.size() || doi.size() > kMaxListLineBytes) return false;
  if (!onDoi_(doi)) stopped_ = true;
  return true;
}

// The length of the part of text that ends the part begun, already held
// bytes long: up to a line end, or in a long line after a blank or control
// byte, or at twice kPartBytes; npos when text does not end it.
std::size_t PartEnd(std::string_view text, std::size_t held) {
  const std::size_t soft = held < kPartBytes ? kPartBytes - held : 0;
  const std::size_t hard = held < 2 * kPartBytes ? 2 * kPartBytes - held : 0;
  if (const std::size_t lf = text.substr(0, soft).find('\n'); lf != std::string_view::npos) return lf + 1;
  for (std::size_t at = soft; at < std::min(text.size(), hard); ++at) {
    if (static_cast<unsigned char>(text[at]) <= 0x20) return at + 1;
  }
  return text.size() >= hard ? hard : std::string_view::npos;
}

// Searches the whole parts of text, a part begun held bytes before it
// included, several lines at once; returns the length searched. The rest
// (the part not ended, unless last) is left for more.
std::size_t SearchParts(Finder& finder, std::string_view text, bool last) {
  std::size_t at = 0;
  while (at < text.size() && !finder.stopped()) {
    // Lines end where the search would end a DOI anyway, so whole lines go
    // together; a part cut inside a line goes alone.
    std::size_t end = at;
    for (;;) {
      const std::size_t part = PartEnd(text.substr(end), 0);
      if (part == std::string_view::npos) {
        if (!last && end == at) return at;
        if (last) end = text.size();
        break;
      }
      end += part;
      if (text[end - 1] != '\n' || end - at >= kPartBytes) break;
    }
    finder.Search(text.substr(at, end - at));
    at = end;
  }
  return at;
}

}  // namespace

bool FindDois(std::string_view text, const DoiSink& onDoi) {
  Finder finder(onDoi);
  // A text shorter than a part is one part whatever its lines: a list's
  // line, the common case, is searched at once.
  if (text.size() <= kPartBytes) {
    finder.Search(text);
  } else {
    SearchParts(finder, text, true);
  }
  return !finder.stopped();
}

bool DoiScanner::Feed(std::string_view text) {
  if (stopped_) return false;
  Finder finder(onDoi_);
  if (!held_.empty()) {
    const std::size_t end = PartEnd(text, held_.size());
    if (end == std::string_view::npos) {
      held_.append(text);
      return true;
    }
    held_.append(text.substr(0, end));
    finder.Search(held_);
    held_.clear();
    text.remove_prefix(end);
  }
  const std::size_t searched = SearchParts(finder, text, false);
  held_.assign(text.substr(searched));
  stopped_ = finder.stopped();
  return !stopped_;
}

bool DoiScanner::Finish() {
  if (!stopped_ && !held_.empty()) {
    Finder finder(onDoi_);
    finder.Search(held_);
    stopped_ = finder.stopped();
  }
  held_.clear();
  return !stopped_;
}
