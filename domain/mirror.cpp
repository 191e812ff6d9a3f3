#include "domain/mirror.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <utility>

#include "text/host_name.h"
#include "text/percent.h"

namespace {

// Plain IPv6 text as inet_pton takes it: hex digits, colons and the dots
// of an IPv4 tail, no zone.
bool IsIpv6Address(std::string_view text) {
  in6_addr address{};
  return !text.empty() && text.size() < INET6_ADDRSTRLEN && inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool Refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// The length of a leading "http://" or "https://" (any case); 0 for none.
std::size_t SchemeLength(std::string_view host) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (host.size() >= scheme.size() && ToLower(host.substr(0, scheme.size())) == scheme) return scheme.size();
  }
  return 0;
}

// The setting as a request URL's start takes it: the scheme in small
// letters, no slash after the host.
Text Tidy(std::string_view host) {
  const std::size_t scheme = SchemeLength(host);
  if (scheme == 0) return Text(host);
  if (host.ends_with('/')) host.remove_suffix(1);
  return ConcatTexts(ToLower(host.substr(0, scheme)), host.substr(scheme));
}

}  // namespace

bool CheckMirrorHost(std::string_view host, std::string* why) {
  constexpr const char* kShape =
      "镜像地址只能是主机名或 IP 地址（带冒号的 IP 地址写在方括号里），可带端口，前面可加 https:// 或 http://，"
      "例如 mirror.example.org、127.0.0.1:8080、[::1]:8080 或 https://mirror.example.org。";
  constexpr const char* kPort = "端口必须是 1 到 65535 之间的数字。";
  if (host.empty()) return Refuse(why, "没有设置镜像地址。");
  // A scheme, and after it the one slash a browser's address bar shows.
  if (const std::size_t scheme = SchemeLength(host); scheme > 0) {
    host.remove_prefix(scheme);
    if (host.ends_with('/')) host.remove_suffix(1);
    if (host.empty()) return Refuse(why, kShape);
  }

  // A host name, or an IPv6 address in brackets, and the port's colon; this
  // refuses a scheme, a path, user info, blanks and control bytes alike.
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || !IsIpv6Address(host.substr(1, close - 1))) return Refuse(why, kShape);
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (!rest.starts_with(':') || rest.size() == 1)) return Refuse(why, kShape);
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    for (char c : host) {
      if (!IsHostNameByte(c) && c != ':') return Refuse(why, kShape);
    }
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return Refuse(why, kShape);
    }
    if (!IsHostName(name)) return Refuse(why, kShape);
  }
  if (!port.empty()) {
    if (port.size() > 5) return Refuse(why, kPort);
    std::uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return Refuse(why, kPort);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) return Refuse(why, kPort);
  }
  return true;
}

Text MirrorBaseUrl(std::string_view host) {
  if (SchemeLength(host) > 0) return ConcatTexts(Tidy(host), "/");
  return ConcatTexts("http://", host, "/");
}

Text MirrorPageUrl(std::string_view baseUrl, std::string_view doi) { return ConcatTexts(baseUrl, EncodeUrlPath(doi)); }

Text ChooseMirrorHost(const std::optional<std::string>& option, const char* environment,
                      const std::optional<std::string>& saved) {
  if (option && !option->empty()) return *option;
  if (environment && *environment) return Text(environment);
  if (saved && !saved->empty()) return *saved;
  return Text();
}

bool ParseMirrorHosts(std::string_view value, TextList* hosts, std::string* why) {
  TextList found;
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t end = value.find_first_of(",\r\n", at);
    if (end == std::string_view::npos) end = value.size();
    std::string_view host = value.substr(at, end - at);
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
    if (!host.empty()) {
      std::string reason;
      if (!CheckMirrorHost(host, &reason)) {
        if (why) *why = ConcatTexts("第 ", std::to_string(found.size() + 1), " 个镜像“", host, "”：", reason);
        return false;
      }
      found.push_back(Tidy(host));
    }
    at = end + 1;
  }
  if (found.empty()) return Refuse(why, "没有设置镜像地址。");
  if (hosts) *hosts = std::move(found);
  return true;
}
