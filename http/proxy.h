// The proxy the user chose for pages and files alike, and where that choice
// comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/text.h"

enum class ProxyMode : std::uint8_t {
  kEnvironment,  // http_proxy, https_proxy, all_proxy and no_proxy, as curl reads them
  kNone,         // always direct
  kManual,       // url, with user and password when given
};

struct ProxySetting {
  ProxyMode mode = ProxyMode::kEnvironment;
  // kManual: "http://host:port", "https://host:port" or "socks5h://host:port".
  Text url = {};
  Text user = {};
  Text password = {};
  bool operator==(const ProxySetting&) const = default;
};

// A proxy as the user writes it: "scheme://[user[:password]@]host[:port][/]"
// with scheme http, https or socks5h (any case), or without "scheme://" for
// http, as curl takes it ("127.0.0.1:3128" is "http://127.0.0.1:3128"), host a name or IPv4
// address (text/host_name.h), port 1 to 65535 (80, 443 or 1080 when
// missing); user and password are %XX-decoded. On success *setting (when not
// null) becomes a kManual setting whose url is "scheme://host:port" in small
// letters; else false and *why (when not null) says why, in the window's
// language.
//   ParseProxyUrl("HTTP://u:p%40ss@127.0.0.1:3128/", &s) gives
//   {kManual, "http://127.0.0.1:3128", "u", "p@ss"}; ParseProxyUrl("ftp://p:1", &s) == false.
bool ParseProxyUrl(std::string_view text, ProxySetting* setting, std::string* why = nullptr);

// The proxy a request to url goes through under setting, shown without user
// and password ("http://127.0.0.1:3128"); "" when it goes direct (kNone, or
// the environment names no proxy for its scheme, or no_proxy covers its
// host).
Text ProxyShownName(const ProxySetting& setting, std::string_view url);

// The proxy that reads a request to url and may answer it itself, as
// "host:port": an http:// or https:// proxy carrying a plain-HTTP URL.
// "" when the request goes direct, through SOCKS, or through a CONNECT
// tunnel (an https URL), where every answer is the server's.
//   ForwardingProxy({kManual, "http://127.0.0.1:3128"}, "http://m.example/x") == "127.0.0.1:3128"
//   ForwardingProxy({kManual, "http://127.0.0.1:3128"}, "https://m.example/x") == ""
Text ForwardingProxy(const ProxySetting& setting, std::string_view url);

// The proxy to use: --no-proxy (noProxyOption) or --proxy URL (option) beats
// DOI_HARVEST_PROXY (environment: a URL, or "none" for direct), which beats
// the saved setting; with none of them, the environment's proxy variables.
// An empty option or variable counts as not given. false, with *why, when
// the value that decides is no proxy URL.
//   ChooseProxy(std::nullopt, false, "none", saved, &chosen) gives {kNone}.
bool ChooseProxy(const std::optional<std::string>& option, bool noProxyOption, const char* environment,
                 const std::optional<ProxySetting>& saved, ProxySetting* chosen, std::string* why = nullptr);

inline constexpr const char* kProxyEnvironmentVariable = "DOI_HARVEST_PROXY";
