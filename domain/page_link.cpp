#include "domain/page_link.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "http/url.h"
#include "inet/web_address.h"

static_assert(kLinkLeftMarker.size() == 24);
static_assert(kLinkRightMarker.size() == 15);
// The search below starts from each marker's last byte.
static_assert(kLinkLeftMarker.back() == '\'' && kLinkRightMarker.back() == '\'');
static_assert(kLinkLeftMarker.find('\\') == std::string_view::npos &&
              kLinkRightMarker.find('\\') == std::string_view::npos);

namespace {

// Whether the page with its backslashes left out holds marker with its last
// byte at page[last], no byte of it in front of page[floor]; *first gets the
// index of its first byte.
bool MarkerEndsAt(std::string_view page, std::size_t last, std::string_view marker, std::size_t floor,
                  std::size_t* first) {
  std::size_t at = last;
  for (std::size_t k = marker.size(); k-- > 0;) {
    if (page[at] != marker[k]) return false;
    if (k == 0) break;
    do {
      if (at == floor) return false;
      --at;
    } while (page[at] == '\\');
  }
  *first = at;
  return true;
}

// The index of the first marker's last byte at or after from; npos when none.
// *first gets the index of its first byte, no further forward than floor.
std::size_t FindMarkerEnd(std::string_view page, std::string_view marker, std::size_t from, std::size_t floor,
                          std::size_t* first) {
  while (from < page.size()) {
    const void* hit = std::memchr(page.data() + from, marker.back(), page.size() - from);
    if (!hit) break;
    const std::size_t last = static_cast<std::size_t>(static_cast<const char*>(hit) - page.data());
    if (MarkerEndsAt(page, last, marker, floor, first)) return last;
    from = last + 1;
  }
  return std::string_view::npos;
}

}  // namespace

Text LinkFromPage(std::string_view body) {
  // Same result as removing every backslash from the page and cutting with
  // TextBetween, without a copy of the page: both markers end in a quote,
  // rare in a page, and each quote is matched backwards against its marker,
  // skipping backslashes. A marker found first by its end is found first by
  // its start too, so the first match is the one TextBetween finds.
  body = body.substr(0, body.find('\0'));
  std::size_t leftFirst = 0;
  const std::size_t leftLast = FindMarkerEnd(body, kLinkLeftMarker, 0, 0, &leftFirst);
  if (leftLast == std::string_view::npos) return {};
  const std::size_t linkStart = leftLast + 1;
  std::size_t rightFirst = 0;
  if (FindMarkerEnd(body, kLinkRightMarker, linkStart, linkStart, &rightFirst) == std::string_view::npos) return {};
  // The right marker may begin right where the link would: an empty link.
  const std::string_view between = body.substr(linkStart, rightFirst - linkStart);
  Text link;
  link.reserve(between.size());
  for (const char c : between) {
    if (c != '\\') link.push_back(c);
  }
  return link;
}

std::string_view LinkProblem(std::string_view link) {
  constexpr std::string_view kInvalid = "页面链接无效";
  const bool control = std::any_of(link.begin(), link.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (link.empty() || link.size() > kMaxLinkBytes || control) return kInvalid;
  const Text scheme = SchemeOfUrl(link);
  if (!scheme.empty() && scheme != "http" && scheme != "https") return "链接协议不支持";
  // A relative path is taken against the page, which is http or https; a
  // link that names a host must name one libcurl reads.
  if (scheme.empty() && !link.starts_with("//")) return {};
  const std::string absolute = scheme.empty() ? "http:" + std::string(link) : std::string(link);
  return ParseWebAddress(absolute) ? std::string_view() : kInvalid;
}
