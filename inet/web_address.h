// A URL as libcurl's URL API reads it: the one parse of a link that the
// inward rule, the request and what the user is shown all take, so that none
// of them can read a different host out of the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct WebAddress {
  std::string scheme;  // lower-case: "http", "https", "ftp", ...
  // As libcurl connects to it: a name, a dotted IPv4 address (every older
  // spelling, "0x7f000001", "127.1", "0177.0.0.1", made dotted) or an IPv6
  // address in brackets.
  std::string host;
  std::uint16_t port = 0;  // the URL's, else the scheme's default
  std::string target;      // path and query as written, "/" at least; no fragment
  // The URL without user information and fragment, neither of which is sent:
  // what was asked.
  std::string url;
};

// The parts of an absolute URL with a host; nullopt for text libcurl would
// not take as one (no scheme, no host, "javascript:…", a port outside
// 1..65535, a NUL or control byte). User information is read and left out:
// a link never carries credentials to the server it names. Blanks in path
// and query are accepted as they stand.
//   ParseWebAddress("http://198.51.100.2:8080@127.0.0.1:9999/a.pdf#p")
//     gives host "127.0.0.1", port 9999, target "/a.pdf", url "http://127.0.0.1:9999/a.pdf".
// With a base (an absolute URL), url may be relative to it, as a redirect's
// Location is: ParseWebAddress("/b", "http://h:81/a?q").url == "http://h:81/b".
std::optional<WebAddress> ParseWebAddress(std::string_view url, std::string_view base = {});

// The host as a URL writes it: an IPv6 address (with or without brackets) in
// brackets, a host name or IPv4 address as it stands; "" for anything else
// (a blank, "/", "@", an empty text), which would change the URL's meaning.
// HostInUrl("::1") == "[::1]"; HostInUrl("mirror.example.org") == "mirror.example.org"; HostInUrl("a/b") == "".
std::string HostInUrl(std::string_view host);
