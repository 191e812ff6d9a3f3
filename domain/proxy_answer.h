// The proxy's own failures: the request layer's proxy errors, and an answer
// a forwarding proxy made itself instead of carrying the server's. One rule
// for a page and a file alike (ClassifyAnswer, ClassifyFileAnswer).
//
//   ProxyMadeReason({.status = 503, .headers = "HTTP/1.1 503 x\r\nX-Squid-Error: ERR_CONNECT_FAIL 111\r\n",
//                    .proxy = "127.0.0.1:3128", .server = "mirror.example"})
//     == "代理错误：代理无法连接服务器（mirror.example）"
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/text.h"

// Whether the request layer's error is the proxy's (inet/inet.h:
// ERROR_INTERNET_PROXY_*), and "代理错误：" with its reason. An answer with
// the status kProxyAuthStatus (only a proxy sends it) is told as
// ERROR_INTERNET_PROXY_AUTH_REQUIRED.
// ERROR_INTERNET_PROXY_TARGET_UNREACHABLE names server, the host the
// request was for.
// ProxyErrorText(ERROR_INTERNET_PROXY_SERVER_UNREACHABLE) == "代理错误：无法连接代理服务器";
// ProxyErrorText(ERROR_INTERNET_PROXY_TARGET_UNREACHABLE, "m.example") == "代理错误：代理无法连接服务器（m.example）".
bool IsProxyError(std::uint32_t error);
Text ProxyErrorText(std::uint32_t error, std::string_view server = {});
inline constexpr int kProxyAuthStatus = 407;

// An answer, with the proxy that read the request and could have made it.
struct ProxiedAnswer {
  int status = 0;
  // The status line and header lines.
  std::string_view headers = {};
  // The proxy that forwarded the request as plain HTTP ("host:port",
  // ForwardingProxy in http/proxy.h); "" when the request went direct,
  // through SOCKS or through a tunnel, where every answer is the server's.
  std::string_view proxy = {};
  // The host the request was for, named in the reason.
  std::string_view server = {};
};

// The reason when the answer is the proxy's own, nullopt when it is the
// server's. A 407 is always the proxy's (its login). Through a forwarding
// proxy, the proxy made the answer when it says so: a Proxy-Status header
// (RFC 9209) with an error, or an X-Squid-Error header; or when a 500, 502,
// 503 or 504 carries no sign of having come from further on: no Via header
// (a proxy adds one to what it forwards; tinyproxy's own error pages have
// none) and no Retry-After (a limiting mirror's). A denial
// ("http_request_denied", "ERR_ACCESS_DENIED") is "代理错误：代理拒绝了请求",
// any other "代理错误：代理无法连接服务器（SERVER）".
std::optional<Text> ProxyMadeReason(const ProxiedAnswer& answer);
