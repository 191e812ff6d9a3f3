#include "http/url.h"

#include <vector>

namespace {

// Where the host text begins in url (1-based): after a leading "https://",
// else after the first "http://" anywhere, else at the start. Letter case
// does not matter.
std::int64_t HostStart(std::string_view url) {
  if (IsSecureUrl(url)) return 9;
  const Text work = ToLower(url);
  // Searched anywhere, not only at the start: a scheme-less URL that
  // carries "http://" further on takes its host from there.
  const std::int64_t scheme = FindText(work, "http://", 1);
  return scheme == kNotFound ? 1 : scheme + 7;
}

}  // namespace

bool IsSecureUrl(std::string_view url) { return ToLower(LeftText(url, 8)) == "https://"; }

namespace {

// Where the port's ":" may begin in a host with its port (1-based): after
// the "]" of an IPv6 address in brackets, whose own colons are no port's.
std::int64_t PortSearchStart(std::string_view hostWithPort) {
  if (!hostWithPort.starts_with('[')) return 1;
  const std::int64_t close = FindText(hostWithPort, "]");
  return close == kNotFound ? 1 : close + 1;
}

}  // namespace

Text HostOfUrl(std::string_view url, bool includePort) {
  Text work = ToLower(url);
  if (!work.ends_with('/')) work.push_back('/');  // a "/" always ends the host
  const std::int64_t start = HostStart(url);
  work = MidText(work, start, FindText(work, "/", start) - start);
  if (includePort) return work;
  const std::int64_t colon = FindText(work, ":", PortSearchStart(work));
  return colon == kNotFound ? work : LeftText(work, colon - 1);
}

std::int32_t PortOfUrl(std::string_view url) {
  const Text host = HostOfUrl(url, true);
  const std::int64_t colon = FindTextBackward(host, ":");
  if (colon != kNotFound && colon >= PortSearchStart(host)) {
    return TextToInt(RightText(host, TextLength(host) - colon));
  }
  return IsSecureUrl(url) ? 443 : 80;
}

Text PathOfUrl(std::string_view url) {
  // From where the host begins, not where its text first occurs: a short
  // host such as "t" or "p" would otherwise be found inside a scheme.
  const std::int64_t slash = FindText(url, "/", HostStart(url), true);
  if (slash <= 0) return "/";
  return RightText(url, TextLength(url) - slash + 1);
}

namespace {

bool IsSchemeByte(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of url's scheme (before its ":"); 0 when it has none.
std::size_t SchemeLength(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsSchemeByte(url[i], i == 0)) return 0;
  }
  return colon;
}

// A URL's parts as RFC 3986 splits them; path keeps its leading "/".
struct UrlParts {
  std::string_view scheme;     // without ":"
  std::string_view authority;  // without "//"; hasAuthority tells an empty one from none
  bool hasAuthority = false;
  std::string_view path;
  std::string_view query;      // with its "?", "" when none
};

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  const std::size_t fragment = url.find('#');
  if (fragment != std::string_view::npos) url = url.substr(0, fragment);
  const std::size_t schemeLength = SchemeLength(url);
  parts.scheme = url.substr(0, schemeLength);
  std::string_view rest = schemeLength == 0 ? url : url.substr(schemeLength + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?");
    parts.hasAuthority = true;
    parts.authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  const std::size_t question = rest.find('?');
  parts.path = rest.substr(0, question);
  parts.query = question == std::string_view::npos ? std::string_view() : rest.substr(question);
  return parts;
}

// RFC 3986 5.2.4: "." and ".." segments worked out, "/" kept at the start.
Text RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  const bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  bool endsInFolder = false;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      endsInFolder = last;
    } else if (segment == ".") {
      endsInFolder = last;
    } else {
      segments.push_back(segment);
      endsInFolder = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  Text out;
  out.reserve(path.size() + 1);
  if (absolute) out += '/';
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (endsInFolder && !segments.empty()) out += '/';
  return out;
}

bool IsDroppedAround(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

Text SchemeOfUrl(std::string_view url) { return ToLower(url.substr(0, SchemeLength(url))); }

Text ResolveUrl(std::string_view pageUrl, std::string_view link) {
  // Already absolute as written: the page's own bytes are what a download
  // list and other programs take.
  if (SchemeLength(link) > 0) return Text(link);
  while (!link.empty() && IsDroppedAround(link.front())) link.remove_prefix(1);
  while (!link.empty() && IsDroppedAround(link.back())) link.remove_suffix(1);
  Text cleaned;
  cleaned.reserve(link.size());
  for (const char c : link) {
    if (c != '\t' && c != '\r' && c != '\n') cleaned += c;
  }
  const std::size_t fragment = cleaned.find('#');
  const std::string_view reference = std::string_view(cleaned).substr(0, fragment);
  const std::string_view fragmentPart =
      fragment == Text::npos ? std::string_view() : std::string_view(cleaned).substr(fragment);

  const UrlParts base = SplitUrl(pageUrl);
  const UrlParts ref = SplitUrl(reference);
  UrlParts target;
  Text mergedPath;
  if (!ref.scheme.empty()) {
    // Absolute once the blanks around it are gone.
    target = ref;
  } else {
    target.scheme = base.scheme;
    if (ref.hasAuthority) {
      target.authority = ref.authority;
      target.hasAuthority = true;
      target.path = ref.path;
      target.query = ref.query;
    } else {
      target.authority = base.authority;
      target.hasAuthority = base.hasAuthority;
      if (ref.path.empty()) {
        target.path = base.path;
        target.query = ref.query.empty() ? base.query : ref.query;
      } else {
        if (ref.path.starts_with('/')) {
          mergedPath = Text(ref.path);
        } else if (base.hasAuthority && base.path.empty()) {
          mergedPath = ConcatTexts("/", ref.path);
        } else {
          const std::size_t lastSlash = base.path.rfind('/');
          mergedPath = ConcatTexts(lastSlash == std::string_view::npos ? std::string_view()
                                                                      : base.path.substr(0, lastSlash + 1),
                                   ref.path);
        }
        target.path = mergedPath;
        target.query = ref.query;
      }
    }
  }
  Text url(target.scheme);
  if (!target.scheme.empty()) url += ':';
  if (target.hasAuthority) {
    url += "//";
    url += target.authority;
  }
  const Text path = RemoveDotSegments(target.path);
  if (target.hasAuthority && path.empty()) url += '/';
  url += path;
  url += target.query;
  url += fragmentPart;
  return url;
}
