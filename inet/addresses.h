// Which addresses and hosts lie inside the user's own machine or network.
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

// Whether a URL's host (a name, an IPv4 address in any spelling libcurl or a
// proxy takes: dotted, short, octal, hex, decimal; an IPv6 address with or
// without brackets and zone) lies inside: an address IsInwardAddress takes,
// "localhost" or a name under it (any letter case, a final "." ignored), or,
// with lookUp, a name the system's resolver gives any such address for.
// A name it cannot resolve counts as outside. Blocks for the lookup.
// IsInwardHost("0x7f000001", false) == true; IsInwardHost("[::1]", false) == true;
// IsInwardHost("a.localhost.", false) == true; IsInwardHost("198.51.100.1", true) == false.
bool IsInwardHost(std::string_view host, bool lookUp);

// The numeric text of an IPv4 or IPv6 socket address; "" for another family.
std::string AddressText(const struct sockaddr* address);
