#include "http/proxy.h"

#include <array>
#include <cstdint>

#include "http/url.h"
#include "inet/proxy_route.h"
#include "text/host_name.h"
#include "text/percent.h"

namespace {

struct Scheme {
  std::string_view name;
  std::uint32_t defaultPort;
};
// Default ports, used when the address gives none.
constexpr std::array<Scheme, 3> kSchemes = {{{"http", 80}, {"https", 443}, {"socks5h", 1080}}};

// Always false, so a check can return it directly; why may be null.
bool Refuse(std::string* why, std::string_view reason) {
  if (why) *why = reason;
  return false;
}

// %XX decoded; false for a broken escape or one that stands for a NUL.
bool Decode(std::string_view text, Text* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // Both hex digits must be inside the text: a "%4" at the end fails.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    // high | low is zero only for "%00".
    if (high < 0 || low < 0 || (high | low) == 0) return false;
    // E.g. "%41" gives 4 * 16 + 1 = 65.
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// The URL without its user and password.
Text WithoutLogin(std::string_view url) {
  const std::size_t start = url.find("://");
  const std::size_t hostStart = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t end = url.find_first_of("/?#", hostStart);
  const std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return Text(url);
  return ConcatTexts(url.substr(0, hostStart), url.substr(at + 1));
}

}  // namespace

bool ParseProxyUrl(std::string_view text, ProxySetting* setting, std::string* why) {
  constexpr std::string_view kShape =
      "代理地址应为 http://、https:// 或 socks5h:// 加主机名或 IP 地址和端口（不写协议即 http://），"
      "例如 http://127.0.0.1:3128。";
  // A bare "host:port" is an HTTP proxy, as curl and the proxy variables take it.
  const std::size_t schemeEnd = text.find("://");
  const Text scheme = schemeEnd == std::string_view::npos ? Text("http") : ToLower(text.substr(0, schemeEnd));
  const Scheme* known = nullptr;
  for (const Scheme& s : kSchemes) {
    if (s.name == scheme) known = &s;
  }
  if (!known) return Refuse(why, kShape);
  std::string_view rest = schemeEnd == std::string_view::npos ? text : text.substr(schemeEnd + 3);
  // One trailing "/" is dropped before the host and port are read.
  if (rest.ends_with('/')) rest.remove_suffix(1);

  ProxySetting parsed{.mode = ProxyMode::kManual};
  // The last "@", so a raw "@" inside the password stays in the login.
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view login = rest.substr(0, at);
    // The first ":" splits user from password; without one the whole login is the user and the
    // password is left as it was.
    const std::size_t colon = login.find(':');
    if (!Decode(login.substr(0, colon), &parsed.user) ||
        (colon != std::string_view::npos && !Decode(login.substr(colon + 1), &parsed.password))) {
      return Refuse(why, "代理的用户名或密码中有无效的 % 转义。");
    }
    rest.remove_prefix(at + 1);
  }
  const std::size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  // The host is the text before the first ":".
  if (!IsHostName(host)) return Refuse(why, kShape);
  std::uint32_t port = known->defaultPort;
  if (colon != std::string_view::npos) {
    const std::string_view digits = rest.substr(colon + 1);
    port = 0;
    // Five digits at most keeps port * 10 far from overflow; 99999 passes here and fails the range
    // check.
    if (digits.empty() || digits.size() > 5) return Refuse(why, "代理端口必须是 1 到 65535 之间的数字。");
    for (const char c : digits) {
      if (c < '0' || c > '9') return Refuse(why, "代理端口必须是 1 到 65535 之间的数字。");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port < 1 || port > 65535) return Refuse(why, "代理端口必须是 1 到 65535 之间的数字。");
  }
  parsed.url = ConcatTexts(scheme, "://", ToLower(host), ":", std::to_string(port));
  // The setting is written only when every check passed.
  if (setting) *setting = std::move(parsed);
  return true;
}

Text ProxyShownName(const ProxySetting& setting, std::string_view url) {
  switch (setting.mode) {
    case ProxyMode::kNone:
      return {};
    case ProxyMode::kManual:
      return WithoutLogin(setting.url);
    case ProxyMode::kEnvironment:
      break;
  }
  // The environment's route picks its HTTPS or HTTP proxy by the URL's scheme, case ignored.
  const bool secure = ToLower(LeftText(url, 8)) == "https://";
  return WithoutLogin(ProxyForHost(ProxyRouteOfEnvironment(), secure, HostOfUrl(url)));
}

Text ForwardingProxy(const ProxySetting& setting, std::string_view url) {
  if (ToLower(LeftText(url, 7)) != "http://") return {};
  const Text shown = ProxyShownName(setting, url);
  const std::size_t schemeEnd = shown.find("://");
  // A proxy variable without a scheme is an HTTP proxy, as curl takes it.
  if (schemeEnd == Text::npos) return shown;
  const Text scheme = ToLower(shown.substr(0, schemeEnd));
  // A socks5h or other proxy gives "".
  if (scheme != "http" && scheme != "https") return {};
  Text hostPort = shown.substr(schemeEnd + 3);
  if (hostPort.ends_with('/')) hostPort.pop_back();
  return hostPort;
}

bool ChooseProxy(const std::optional<std::string>& option, bool noProxyOption, const char* environment,
                 const std::optional<ProxySetting>& saved, ProxySetting* chosen, std::string* why) {
  ProxySetting result;
  // An empty option or environment string counts as unset and falls through to the next source.
  if (noProxyOption) {
    result.mode = ProxyMode::kNone;
  } else if (option && !option->empty()) {
    if (!ParseProxyUrl(*option, &result, why)) return false;
  } else if (environment && *environment) {
    const std::string_view value(environment);
    if (ToLower(value) == "none") {
      result.mode = ProxyMode::kNone;
    } else if (!ParseProxyUrl(value, &result, why)) {
      return false;
    }
  } else if (saved) {
    result = *saved;
  }
  // With no source set, result keeps ProxySetting's defaults.
  if (chosen) *chosen = std::move(result);
  return true;
}
