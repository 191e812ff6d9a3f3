#include "http/url.h"

namespace {

// Where the host text begins in url (1-based): after a leading "https://",
// else after the first "http://" anywhere, else at the start. Letter case
// does not matter.
std::int64_t HostStart(std::string_view url) {
  const Text work = ToLower(url);
  if (LeftText(work, 8) == "https://") return 9;
  // Searched anywhere, not only at the start: a scheme-less URL that
  // carries "http://" further on takes its host from there.
  const std::int64_t scheme = FindText(work, "http://", 1);
  return scheme == kNotFound ? 1 : scheme + 7;
}

}  // namespace

Text HostOfUrl(std::string_view url, bool includePort) {
  Text work = ToLower(url);
  if (!work.ends_with('/')) work.push_back('/');  // a "/" always ends the host
  const std::int64_t start = HostStart(url);
  work = MidText(work, start, FindText(work, "/", start) - start);
  if (includePort) return work;
  const std::int64_t colon = FindText(work, ":");
  return colon == kNotFound ? work : LeftText(work, colon - 1);
}

std::int32_t PortOfUrl(std::string_view url) {
  const Text host = HostOfUrl(url, true);
  const std::int64_t colon = FindTextBackward(host, ":");
  if (colon != kNotFound) return TextToInt(RightText(host, TextLength(host) - colon));
  return LeftText(ToLower(url), 5) == "https" ? 443 : 80;
}

Text PathOfUrl(std::string_view url) {
  // From where the host begins, not where its text first occurs: a short
  // host such as "t" or "p" would otherwise be found inside a scheme.
  const std::int64_t slash = FindText(url, "/", HostStart(url), true);
  if (slash <= 0) return "/";
  return RightText(url, TextLength(url) - slash + 1);
}
