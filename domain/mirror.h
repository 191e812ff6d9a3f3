// The article-mirror web site the collection run asks: the user's setting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/text.h"

// Whether host is a host name or IPv4 address (IsHostName,
// text/host_name.h) or an IPv6 address in brackets, with an optional ":port", after an optional "https://" or "http://" (any
// letter case; then one "/" may end it), and nothing else: at most one ":"
// after the scheme and a port from 1 to 65535. A path, a space, another
// scheme, an "@" or a control byte is refused, so the value can choose the
// scheme, host and port and nothing more of the request. On refusal, *why
// (when not null) says why, in the window's language.
// CheckMirrorHost("mirror.example.org") == true; CheckMirrorHost("127.0.0.1:8080") == true;
// CheckMirrorHost("https://mirror.example.org:8443/") == true; CheckMirrorHost("http://x/y") == false;
// CheckMirrorHost("https://[::1]:8443") == true; CheckMirrorHost("::1") == false.
bool CheckMirrorHost(std::string_view host, std::string* why = nullptr);

// The mirrors of a setting, in order: the value cut at commas and line ends,
// blanks around each host dropped, empty pieces skipped, each host checked
// with CheckMirrorHost. On the first bad one, false and *why (when not null)
// names its position: "第 2 个镜像“x/y”：…". At least one host is needed. A
// host with a scheme comes back with the scheme in small letters and
// without its closing "/".
// ParseMirrorHosts("a.org, HTTPS://b.org/", &hosts, &why) gives {"a.org", "https://b.org"}.
bool ParseMirrorHosts(std::string_view value, TextList* hosts, std::string* why = nullptr);

// The prefix of every request URL: "http://" + host + "/" for a bare host,
// the host itself and "/" for one with a scheme; the DOI follows the slash
// directly. MirrorBaseUrl("a.org:81") == "http://a.org:81/";
// MirrorBaseUrl("https://a.org") == "https://a.org/".
Text MirrorBaseUrl(std::string_view host);

// The URL of the DOI's page on the mirror whose base URL is baseUrl: the
// DOI follows it percent-encoded as a path (EncodeUrlPath), so the mirror,
// decoding the path once, reads the DOI byte for byte: its "?" asks for no
// query, its "%" stands for itself.
// MirrorPageUrl("http://m/", "10.1000/p07?q%41") == "http://m/10.1000/p07%3Fq%2541".
Text MirrorPageUrl(std::string_view baseUrl, std::string_view doi);

// The host to use: the command-line option beats the environment variable,
// which beats the saved setting. An empty or absent value counts as not set;
// the result is empty when none is set.
Text ChooseMirrorHost(const std::optional<std::string>& option, const char* environment,
                      const std::optional<std::string>& saved);

// The name of the environment variable that sets the mirror.
inline constexpr const char* kMirrorEnvironmentVariable = "DOI_HARVEST_MIRROR";
