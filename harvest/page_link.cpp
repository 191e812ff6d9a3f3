#include "harvest/page_link.h"

#include <cstring>

#include "text/markers.h"

static_assert(kLinkLeftMarker.size() == 24);
static_assert(kLinkRightMarker.size() == 15);

Text LinkFromPage(std::string_view body) {
  // One page-sized copy: the text up to the first NUL is viewed, not copied,
  // and the backslashes are left out in the same pass that copies the rest.
  // Same result as removing every backslash with ReplaceMany.
  body = body.substr(0, body.find('\0'));
  Text page;
  page.reserve(body.size());
  while (!body.empty()) {
    const void* slash = std::memchr(body.data(), '\\', body.size());
    const std::size_t keep = slash ? static_cast<const char*>(slash) - body.data() : body.size();
    page.append(body.data(), keep);
    body.remove_prefix(slash ? keep + 1 : keep);
  }
  return TextBetween(page, kLinkLeftMarker, kLinkRightMarker, 0, false);
}
