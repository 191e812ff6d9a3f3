// Which addresses lie inside the user's own machine or network, and which
// redirects may lead there.
#pragma once

#include <string>
#include <string_view>

struct sockaddr;

// True for a numeric IPv4 or IPv6 address (as libcurl reports it) that is
// loopback (127/8, ::1), private (10/8, 172.16/12, 192.168/16, 100.64/10,
// fc00::/7), link-local (169.254/16, fe80::/10) or unspecified (0/8, ::),
// IPv4-mapped IPv6 judged as its IPv4 address. False for anything else,
// text that is no address included.
// IsInwardAddress("192.168.1.1") == true; IsInwardAddress("198.51.100.1") == false.
bool IsInwardAddress(std::string_view address);

// Whether a redirect from a server at address from to one at address to is
// refused: a server outside may not send the request inward; a server inside
// may send it anywhere.
// RedirectRefused("198.51.100.1", "127.0.0.1") == true;
// RedirectRefused("127.0.0.1", "10.0.0.1") == false.
bool RedirectRefused(std::string_view from, std::string_view to);

// The first address the system's resolver gives for host, as numeric text
// ("127.0.0.1", "::1"): the one a connection would try first. "" when host
// cannot be looked up. Blocks for the lookup.
// FirstAddressOf("localhost") == "::1" or "127.0.0.1".
std::string FirstAddressOf(const std::string& host);

// The numeric text of an IPv4 or IPv6 socket address; "" for another family.
std::string AddressText(const struct sockaddr* address);
