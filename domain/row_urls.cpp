#include "domain/row_urls.h"

#include "domain/mirror.h"
#include "http/url.h"
#include "inet/web_address.h"

Text PageUrlOf(const HarvestRow& row) {
  const RowOutcome outcome = row.outcome();
  if (!outcome.finalUrl.empty()) return outcome.finalUrl;
  if (!outcome.pageUrl.empty()) return outcome.pageUrl;
  if (!outcome.host.empty()) return MirrorPageUrl(MirrorBaseUrl(outcome.host), row.doi());
  return {};
}

Text FileUrlOf(const HarvestRow& row) {
  if (!HasLink(row)) return {};
  const std::string_view link = row.link();
  const Text page = PageUrlOf(row);
  const Text resolved = ResolveUrl(page.empty() ? "http:" : std::string_view(page), link);
  // As libcurl reads it, so that the server the job paces, the report shows
  // and FetchFile asks is one and the same.
  const std::optional<WebAddress> address = ParseWebAddress(resolved);
  return address && (address->scheme == "http" || address->scheme == "https") ? Text(address->url) : resolved;
}
