// Host, port and path of a loosely written URL.
//
// The scheme ("http://" or "https://", any letter case) may be missing; the
// host is everything up to the first "/" after it, so a "?" or "#" before
// that slash stays in the host. None of these fail: every input, "" too,
// gives a host, a port and a path.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

// Whether url begins with "https://", in any letter case: the one rule for
// a secure URL, which decides the request's scheme, where its host begins
// and its default port.
// IsSecureUrl("HTTPS://h/") == true; IsSecureUrl("httpsite/x") == false.
bool IsSecureUrl(std::string_view url);

// The URL's scheme (RFC 3986: a letter, then letters, digits, "+", "-" or
// "." before the first ":"), lower-cased; "" when it has none.
// SchemeOfUrl("FTP://h/x") == "ftp"; SchemeOfUrl("//h/x") == "".
Text SchemeOfUrl(std::string_view url);

// The host, lower-cased; with includePort, followed by ":" and the port the
// URL names (nothing when it names none). A URL without "https://" at its
// start takes its host from after the first "http://" anywhere in it, or
// from its start when there is none.
// HostOfUrl("HTTPS://Server1:444/a") == "server1";
// HostOfUrl("HTTPS://Server1:444/a", true) == "server1:444";
// HostOfUrl("server1/go?to=http://server2/x") == "server2".
// An IPv6 address in brackets keeps them, and its colons are not the port's:
// HostOfUrl("http://[::1]:8080/x") == "[::1]".
Text HostOfUrl(std::string_view url, bool includePort = false);

// The port after the host's last ":" (whatever TextToInt makes of it, no
// range check); else 443 for a secure URL (IsSecureUrl), else 80.
// PortOfUrl("http://server1:81") == 81; PortOfUrl("https://s/x") == 443; PortOfUrl("httpsite/x") == 80;
// PortOfUrl("http://[::1]/x") == 80.
std::int32_t PortOfUrl(std::string_view url);

// Path with query and fragment, in the URL's own letter case: from the first
// "/" after the host (looked for after a leading scheme) to the end; "/" when
// there is none.
// PathOfUrl("Server1/Docs/A.pdf?x=Y") == "/Docs/A.pdf?x=Y"; PathOfUrl("http://server1?q=1") == "/".
Text PathOfUrl(std::string_view url);

// A link as a browser on the page at pageUrl would follow it (pageUrl being
// the page's URL after its redirects): a link that begins with a scheme
// ("https:", "HTTP:", "ftp:") comes back byte for byte; "//host/p" takes the
// page's scheme, "/p" its scheme and host, "?q" its path, and any other link
// is taken relative to the page's folder; "." and ".." segments of the path
// are worked out. Blanks and control bytes around such a link are dropped,
// tab, CR and LF inside it too; every other byte stays as it is.
// ResolveUrl("https://m.example/a/b?x", "//f.example/1.pdf") == "https://f.example/1.pdf";
// ResolveUrl("https://m.example/a/b?x", "/1.pdf") == "https://m.example/1.pdf";
// ResolveUrl("https://m.example/a/b?x", "../c/1.pdf") == "https://m.example/c/1.pdf";
// ResolveUrl("https://m.example/a/b?x", "http://f.example/./1.pdf") == "http://f.example/./1.pdf".
Text ResolveUrl(std::string_view pageUrl, std::string_view link);
