/*
 * Builds a ProxyRoute from a WinInet-style list or from the proxy environment variables, then
 * decides for each request which proxy it takes. The list parser and the bypass check share
 * SplitList, which treats blanks, tabs, commas and semicolons alike as separators. ProxyForHost
 * picks the proxy for the scheme. It returns "" when BypassesProxy matches the host, either as a
 * name suffix or as an IPv4 address within an address or CIDR entry.
 */
#include "inet/proxy_route.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ';' || c == ','; }

// Runs of separators give no empty items: " a,,b;" yields {"a", "b"}. The views point into list,
// so list must outlive them.
std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> items;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSeparator(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !IsSeparator(list[j])) ++j;
    if (j > i) items.push_back(list.substr(i, j - i));
    i = j;
  }
  return items;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsSchemeWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// A list entry as a URL: "p" -> "http://p:80", "p:81" -> "http://p:81".
std::string EntryUrl(std::string_view entry) {
  // An entry that already has a scheme stays as given, with no port added.
  if (entry.find("://") != std::string_view::npos) return std::string(entry);
  std::string url = "http://" + std::string(entry);
  if (entry.find(':') == std::string_view::npos) url += ":80";
  return url;
}

// The entry of the list that serves scheme; "" for none.
std::string ListEntryFor(std::string_view list, std::string_view scheme) {
  std::string general;
  for (std::string_view item : SplitList(list)) {
    const std::size_t eq = item.find('=');
    // "http=…" names a scheme; a URL's own "=" (in a password) does not.
    if (eq == std::string_view::npos || !IsSchemeWord(item.substr(0, eq))) {
      if (general.empty()) general = EntryUrl(item);
    } else if (EqualsIgnoreCase(item.substr(0, eq), scheme)) {
      return EntryUrl(item.substr(eq + 1));
    }
  }
  return general;
}

std::string Variable(const char* small, const char* capital) {
  for (const char* name : {small, capital}) {
    const char* value = std::getenv(name);
    // A small-letter variable that is set but empty falls through to the capital one.
    if (value && *value) return value;
  }
  return {};
}

std::optional<std::uint32_t> Ipv4(std::string_view text) {
  const std::string copy(text);
  in_addr address{};
  if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  // Host byte order, so the masks in CoversAddress fall on the leading octets.
  return ntohl(address.s_addr);
}

bool CoversName(std::string_view name, std::string_view entry) {
  // ".example.org." reduces to "example.org"; an entry of "." alone ends empty and covers nothing.
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (entry.size() == name.size()) return EqualsIgnoreCase(entry, name);
  return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
         EqualsIgnoreCase(entry, name.substr(name.size() - entry.size()));
}

bool CoversAddress(std::uint32_t address, std::string_view entry) {
  int bits = 32;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    bits = std::atoi(std::string(entry.substr(slash + 1)).c_str());
    entry = entry.substr(0, slash);
    if (bits <= 0 || bits > 32) bits = 32;
  }
  const std::optional<std::uint32_t> network = Ipv4(entry);
  if (!network) return false;
  // Shifting a 32-bit value by 32 is undefined, hence the special case. For /8, ~(0xFFFFFFFF >> 8)
  // is 0xFF000000.
  const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  return (address & mask) == (*network & mask);
}

}  // namespace

ProxyRoute ProxyRouteOfList(std::string_view list, std::string_view bypass) {
  return {.forHttp = ListEntryFor(list, "http"),
          .forHttps = ListEntryFor(list, "https"),
          .bypass = std::string(bypass)};
}

ProxyRoute ProxyRouteOfEnvironment() {
  const std::string all = Variable("all_proxy", "ALL_PROXY");
  std::string http = Variable("http_proxy", "HTTP_PROXY");
  std::string https = Variable("https_proxy", "HTTPS_PROXY");
  // A scheme with no variable of its own takes all_proxy; when that is unset too, it stays "" and
  // goes direct.
  return {.forHttp = http.empty() ? all : http,
          .forHttps = https.empty() ? all : https,
          .bypass = Variable("no_proxy", "NO_PROXY")};
}

std::string ProxyForHost(const ProxyRoute& route, bool secure, std::string_view host) {
  const std::string& proxy = secure ? route.forHttps : route.forHttp;
  if (proxy.empty() || BypassesProxy(host, route.bypass)) return {};
  return proxy;
}

bool BypassesProxy(std::string_view host, std::string_view bypass) {
  const std::vector<std::string_view> entries = SplitList(bypass);
  // "*" bypasses everything only as the sole entry; inside a longer list it is just another name
  // entry.
  if (entries.size() == 1 && entries[0] == "*") return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  // A host that parses as IPv4 is checked only against address entries, so name entries never
  // match it.
  const std::optional<std::uint32_t> address = Ipv4(host);
  for (std::string_view entry : entries) {
    if (address ? CoversAddress(*address, entry) : CoversName(host, entry)) return true;
  }
  return false;
}
