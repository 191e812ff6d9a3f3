// Which proxy carries a request, and which hosts go around it.
#pragma once

#include <string>
#include <string_view>

// The proxies of a session, as URLs libcurl takes ("http://127.0.0.1:3128",
// "socks5h://127.0.0.1:1080"); "" for a direct connection.
struct ProxyRoute {
  std::string forHttp;
  std::string forHttps;
  // Hosts that go direct: names (a name covers its subdomains, a leading
  // "." is ignored), IPv4 addresses or CIDR ranges, separated by commas,
  // blanks or ";"; "*" alone: every host.
  std::string bypass;
};

// A WinInet proxy list: entries separated by blanks or ";", "host:port" (or
// a URL) for every scheme, "http=…" or "https=…" for one, an entry for the
// scheme beating a general one; a missing scheme is "http://", a missing
// port 80. ProxyRouteOfList("http=p:8080", "").forHttp == "http://p:8080".
ProxyRoute ProxyRouteOfList(std::string_view list, std::string_view bypass);

// The environment's proxy, as curl and most Linux tools read it:
// http_proxy, https_proxy and all_proxy (the small-letter name first, then
// the capital one; all_proxy for a scheme without its own), and no_proxy.
// Values go as they are: a missing scheme is HTTP, a missing port curl's.
ProxyRoute ProxyRouteOfEnvironment();

// The proxy a request to host takes; "" when it goes direct.
// ProxyForHost({.forHttp = "http://p:1", .bypass = "example.org"}, false, "a.example.org") == "".
std::string ProxyForHost(const ProxyRoute& route, bool secure, std::string_view host);

// Whether bypass (as ProxyRoute::bypass) names host, letter case ignored:
// "example.org" and ".example.org" cover "example.org" and
// "www.example.org", not "myexample.org"; "127.0.0.0/8" covers 127.0.0.1.
bool BypassesProxy(std::string_view host, std::string_view bypass);
