/*
 * Sends one mirror-page GET with the mobile user-agent and the given limits, and packs body,
 * headers, final URL, error and forwarding proxy into a FetchedPage.
 */
#include "engine/collect.h"

#include <utility>

#include "http/request.h"

// Fixes the header's length, so any change to its text stops the build.
static_assert(kMobileUserAgentHeader.size() == 146);

FetchedPage FetchMirrorPage(std::string_view url, CancelToken* cancel, const MirrorRequestLimits& limits,
                            const ProxySetting& proxy) {
  FetchedPage page;
  RequestFailure failure;
  page.body = RequestPage(url, {.method = 0,
                                .extraHeaders = Text(kMobileUserAgentHeader),
                                .returnedHeaders = &page.headers,
                                .completeHeaders = true,
                                .cancel = cancel,
                                .deadline = limits.deadline,
                                .lowSpeed = limits.lowSpeed,
                                .maxBodyBytes = limits.maxBodyBytes,
                                .failure = &failure,
                                .finalUrl = &page.finalUrl,
                                .proxySetting = proxy});
  page.error = failure.error;
  // The proxy is judged on the URL that answered after redirects, or the one asked.
  page.proxy = ForwardingProxy(proxy, page.finalUrl.empty() ? url : std::string_view(page.finalUrl));
  return page;
}
