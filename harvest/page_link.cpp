#include "harvest/page_link.h"

#include "runtime/bytes.h"
#include "text/markers.h"
#include "text/replace_many.h"

static_assert(kLinkLeftMarker.size() == 24);
static_assert(kLinkRightMarker.size() == 15);

Text LinkFromPage(std::string_view body) {
  const Text page = ReplaceMany(BytesToText(body), {.search1 = "\\"});
  return TextBetween(page, kLinkLeftMarker, kLinkRightMarker, 0, false);
}
