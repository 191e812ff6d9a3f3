#include "http/url.h"

#include "text/markers.h"

Text HostOfUrl(std::string_view url, bool includePort) {
  Text work = ToLower(url);
  if (!work.ends_with('/')) work.push_back('/');  // a "/" always ends the host
  if (LeftText(work, 8) == "https://") {
    work = TextBetween(work, "https://", "/");
  } else {
    // Searched anywhere, not only at the start: a scheme-less URL that
    // carries "http://" further on takes its host from there.
    if (FindText(work, "http://", 1) == kNotFound) work = ConcatTexts("http://", work);
    work = TextBetween(work, "http://", "/");
  }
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
  const Text host = HostOfUrl(url);
  // The host is looked for after a leading scheme: a short host such as "t"
  // or "s" would otherwise be found inside "http://" itself.
  const Text lower = ToLower(LeftText(url, 8));
  const std::int64_t from = lower.starts_with("https://") ? 9 : lower.starts_with("http://") ? 8 : 1;
  const std::int64_t hostAt = FindText(url, host, from, true);
  const std::int64_t slash = FindText(url, "/", hostAt, true);
  if (slash <= 0) return "/";
  return RightText(url, TextLength(url) - slash + 1);
}
