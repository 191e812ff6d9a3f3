#include "inet/web_address.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "text/host_name.h"

namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlCleanup>;

// A part of the parsed URL; nullopt when it has none.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsIpv6(std::string_view text) {
  const std::string address(text.substr(0, text.find('%')));  // a zone after "%" is no part of the address
  in6_addr bytes{};
  return !address.empty() && inet_pton(AF_INET6, address.c_str(), &bytes) == 1;
}

}  // namespace

std::optional<WebAddress> ParseWebAddress(std::string_view text, std::string_view base) {
  if (text.find('\0') != std::string_view::npos || base.find('\0') != std::string_view::npos) return std::nullopt;
  UrlPtr url{curl_url()};
  if (!url) return std::nullopt;
  // Schemes libcurl does not speak are read too, so a caller can tell "not
  // http" from "not a URL". A URL set over another is taken relative to it.
  constexpr unsigned int kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
  if (!base.empty() && curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), kFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  WebAddress address;
  const auto scheme = Part(url.get(), CURLUPART_SCHEME);
  const auto host = Part(url.get(), CURLUPART_HOST);
  const auto port = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto path = Part(url.get(), CURLUPART_PATH);
  const auto query = Part(url.get(), CURLUPART_QUERY);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  address.scheme = Lower(*scheme);
  address.host = *host;
  // A zone ("[fe80::1%25eth0]") stays with the address it belongs to.
  if (const auto zone = Part(url.get(), CURLUPART_ZONEID); zone && address.host.ends_with(']')) {
    address.host.insert(address.host.size() - 1, "%25" + *zone);
  }
  const unsigned long number = std::stoul(*port);  // libcurl gives digits only
  if (number < 1 || number > 65535) return std::nullopt;
  address.port = static_cast<std::uint16_t>(number);
  address.target = path && !path->empty() ? *path : "/";
  if (query) address.target += "?" + *query;
  if (curl_url_set(url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto shown = Part(url.get(), CURLUPART_URL);
  if (!shown) return std::nullopt;
  address.url = *shown;
  return address;
}

std::string HostInUrl(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' && IsIpv6(host.substr(1, host.size() - 2))) {
    return std::string(host);
  }
  if (IsIpv6(host)) return "[" + std::string(host) + "]";
  return IsHostName(host) ? std::string(host) : std::string();
}
