#include "domain/row_urls.h"

#include "domain/mirror.h"
#include "http/url.h"
#include "runtime/fetching_status.h"

Text PageUrlOf(const HarvestRow& row) {
  const RowOutcome outcome = row.outcome();
  if (!outcome.finalUrl.empty()) return outcome.finalUrl;
  if (!outcome.pageUrl.empty()) return outcome.pageUrl;
  if (!outcome.host.empty()) return MirrorPageUrl(MirrorBaseUrl(outcome.host), row.doi());
  return {};
}

Text FileUrlOf(const HarvestRow& row) {
  const std::string_view link = row.link();
  if (link.empty() || link == kFetchingStatus) return {};
  const Text page = PageUrlOf(row);
  return ResolveUrl(page.empty() ? "http:" : std::string_view(page), link);
}
