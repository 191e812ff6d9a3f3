#include "domain/proxy_answer.h"

#include <array>

#include "inet/inet.h"
#include "text/header_lines.h"

namespace {

constexpr std::string_view kRefusedReason = "代理错误：代理拒绝了请求";

// Proxy-Status error types (RFC 9209, section 2.3) and Squid error pages
// that say the proxy would not carry the request, rather than that it could
// not reach the server.
constexpr std::array<std::string_view, 3> kDenials = {"http_request_denied", "destination_ip_prohibited",
                                                      "proxy_configuration_error"};
constexpr std::array<std::string_view, 3> kSquidDenials = {"ERR_ACCESS_DENIED", "ERR_CACHE_ACCESS_DENIED",
                                                           "ERR_FORWARDING_DENIED"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The pieces of s between separator bytes outside double quotes.
template <typename Visit>
void EachPiece(std::string_view s, char separator, Visit visit) {
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '\\' && quoted) {
      ++i;
    } else if (i < s.size() && s[i] == '"') {
      quoted = !quoted;
    } else if (i == s.size() || (s[i] == separator && !quoted)) {
      visit(Trimmed(s.substr(start, i - start)));
      start = i + 1;
    }
  }
}

// The error type a Proxy-Status field names (its first member's with one):
// "Proxy-Status: cache.example; error=connection_refused" gives
// "connection_refused". "" when no member has an error: a proxy that only
// reports on what it forwarded (fwd-status) did not make the answer.
std::string_view ProxyStatusError(std::string_view field) {
  std::string_view error;
  EachPiece(field, ',', [&](std::string_view member) {
    EachPiece(member, ';', [&](std::string_view parameter) {
      const std::size_t eq = parameter.find('=');
      if (error.empty() && eq != std::string_view::npos && ToLower(Trimmed(parameter.substr(0, eq))) == "error") {
        error = Trimmed(parameter.substr(eq + 1));
      }
    });
  });
  return error;
}

template <std::size_t N>
bool StartsWithAny(std::string_view text, const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (text.starts_with(word)) return true;
  }
  return false;
}

Text Unreachable(std::string_view server) { return ConcatTexts("代理错误：代理无法连接服务器（", server, "）"); }

}  // namespace

bool IsProxyError(std::uint32_t error) {
  return error == ERROR_INTERNET_PROXY_SERVER_UNREACHABLE || error == ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED ||
         error == ERROR_INTERNET_PROXY_AUTH_REQUIRED || error == ERROR_INTERNET_PROXY_REFUSED ||
         error == ERROR_INTERNET_PROXY_SECURE_FAILURE || error == ERROR_INTERNET_PROXY_TARGET_UNREACHABLE;
}

Text ProxyErrorText(std::uint32_t error, std::string_view server) {
  switch (error) {
    case ERROR_INTERNET_PROXY_SERVER_UNREACHABLE:
      return "代理错误：无法连接代理服务器";
    case ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED:
      return "代理错误：无法解析代理主机名";
    case ERROR_INTERNET_PROXY_AUTH_REQUIRED:
      return "代理错误：代理需要正确的用户名和密码";
    case ERROR_INTERNET_PROXY_REFUSED:
      return Text(kRefusedReason);
    case ERROR_INTERNET_PROXY_TARGET_UNREACHABLE:
      return Unreachable(server);
    case ERROR_INTERNET_PROXY_SECURE_FAILURE:
      return "代理错误：无法与代理建立安全连接（证书或 TLS 错误）";
    default:
      return ConcatTexts("代理错误：未知错误（代码 ", std::to_string(error), "）");
  }
}

std::optional<Text> ProxyMadeReason(const ProxiedAnswer& answer) {
  // Only a proxy answers 407: the page is the proxy's, not the server's.
  if (answer.status == kProxyAuthStatus) return ProxyErrorText(ERROR_INTERNET_PROXY_AUTH_REQUIRED);
  if (answer.proxy.empty()) return std::nullopt;
  if (const auto field = HeaderLineValue(answer.headers, "Proxy-Status")) {
    const std::string_view error = ProxyStatusError(*field);
    if (!error.empty()) {
      for (const std::string_view denial : kDenials) {
        if (error == denial) return Text(kRefusedReason);
      }
      return Unreachable(answer.server);
    }
  }
  if (const auto squid = HeaderLineValue(answer.headers, "X-Squid-Error")) {
    if (StartsWithAny(*squid, kSquidDenials) || answer.status < 500) return Text(kRefusedReason);
    return Unreachable(answer.server);
  }
  const bool gatewayFailure =
      answer.status == 500 || answer.status == 502 || answer.status == 503 || answer.status == 504;
  if (gatewayFailure && !HeaderLineValue(answer.headers, "Via") && !HeaderLineValue(answer.headers, "Retry-After")) {
    return Unreachable(answer.server);
  }
  return std::nullopt;
}
