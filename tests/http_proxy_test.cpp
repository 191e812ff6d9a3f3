#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/proxy.h"

namespace {

TEST(ParseProxyUrl, Table) {
  struct Case {
    std::string text;
    std::optional<ProxySetting> setting;
  };
  const auto manual = [](std::string url, std::string user = {}, std::string password = {}) {
    return ProxySetting{.mode = ProxyMode::kManual, .url = std::move(url), .user = std::move(user),
                        .password = std::move(password)};
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", manual("http://127.0.0.1:3128")},
      {"HTTP://Proxy.Campus.example:8080/", manual("http://proxy.campus.example:8080")},
      {"https://proxy.example", manual("https://proxy.example:443")},
      {"http://proxy.example", manual("http://proxy.example:80")},
      {"socks5h://127.0.0.1", manual("socks5h://127.0.0.1:1080")},
      {"socks5h://reader@127.0.0.1:1080", manual("socks5h://127.0.0.1:1080", "reader")},
      {"http://u%40campus:p@ss:w%3Ard@127.0.0.1:3128", manual("http://127.0.0.1:3128", "u@campus", "p@ss:w:rd")},
      {"http://u:@127.0.0.1:1", manual("http://127.0.0.1:1", "u")},
      // Bare, as curl takes it: an HTTP proxy.
      {"127.0.0.1:3128", manual("http://127.0.0.1:3128")},
      {"Proxy.Campus.example", manual("http://proxy.campus.example:80")},
      {"u:p@127.0.0.1:3128", manual("http://127.0.0.1:3128", "u", "p")},
      {"127.0.0.1:", std::nullopt},
      {"proxy here:1", std::nullopt},
      {"://127.0.0.1:1", std::nullopt},
      {"ftp://127.0.0.1:21", std::nullopt},
      {"socks5://127.0.0.1:1080", std::nullopt},
      {"http://", std::nullopt},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1:", std::nullopt},
      {"http://127.0.0.1:80/path", std::nullopt},
      {"http://a b:1", std::nullopt},
      {"http://[::1]:3128", std::nullopt},
      {"http://u:p%zz@127.0.0.1:1", std::nullopt},
      {"http://u:p%00@127.0.0.1:1", std::nullopt},
      {"http://127.0.0.1:1\r\nX: y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProxySetting setting{.url = "untouched"};
    std::string why;
    EXPECT_EQ(ParseProxyUrl(c.text, &setting, &why), c.setting.has_value());
    if (c.setting) {
      EXPECT_EQ(setting, *c.setting);
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(setting.url, "untouched");
      EXPECT_FALSE(why.empty());
    }
  }
}

// Only an HTTP proxy that reads a plain-HTTP request can answer it itself:
// through a tunnel (https), SOCKS or no proxy every answer is the server's.
TEST(ForwardingProxy, Table) {
  const ProxySetting http{.mode = ProxyMode::kManual, .url = "http://127.0.0.1:3128", .user = "u", .password = "p"};
  const ProxySetting https{.mode = ProxyMode::kManual, .url = "https://proxy.example:443"};
  const ProxySetting socks{.mode = ProxyMode::kManual, .url = "socks5h://127.0.0.1:1080"};
  const ProxySetting none{.mode = ProxyMode::kNone};
  EXPECT_EQ(ForwardingProxy(http, "http://m.example/10.1000/x"), "127.0.0.1:3128");
  EXPECT_EQ(ForwardingProxy(http, "HTTP://m.example/10.1000/x"), "127.0.0.1:3128");
  EXPECT_EQ(ForwardingProxy(https, "http://m.example/x"), "proxy.example:443");
  EXPECT_EQ(ForwardingProxy(http, "https://m.example/x"), "");
  EXPECT_EQ(ForwardingProxy(socks, "http://m.example/x"), "");
  EXPECT_EQ(ForwardingProxy(none, "http://m.example/x"), "");
}

// --no-proxy or --proxy beats DOI_HARVEST_PROXY, which beats the saved
// setting; with none, the environment's proxy variables.
TEST(ChooseProxy, OptionThenVariableThenSavedThenEnvironment) {
  const ProxySetting saved{.mode = ProxyMode::kManual, .url = "http://saved.example:1", .user = "u", .password = "p"};
  const ProxySetting none{.mode = ProxyMode::kNone};
  struct Case {
    std::string name;
    std::optional<std::string> option;
    bool noProxy;
    const char* variable;
    std::optional<ProxySetting> saved;
    std::optional<std::string> url;  // the chosen kManual setting's, or nullopt for the mode below
    ProxyMode mode;
  };
  const Case cases[] = {
      {"nothing given", std::nullopt, false, nullptr, std::nullopt, std::nullopt, ProxyMode::kEnvironment},
      {"saved", std::nullopt, false, nullptr, saved, "http://saved.example:1", ProxyMode::kManual},
      {"saved none", std::nullopt, false, "", none, std::nullopt, ProxyMode::kNone},
      {"variable", std::nullopt, false, "socks5h://v.example:2", saved, "socks5h://v.example:2", ProxyMode::kManual},
      {"variable none", std::nullopt, false, "NONE", saved, std::nullopt, ProxyMode::kNone},
      {"option", "http://o.example:3", false, "socks5h://v.example:2", saved, "http://o.example:3", ProxyMode::kManual},
      {"empty option", "", false, "socks5h://v.example:2", saved, "socks5h://v.example:2", ProxyMode::kManual},
      {"--no-proxy", std::nullopt, true, "socks5h://v.example:2", saved, std::nullopt, ProxyMode::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxySetting chosen{.url = "stale"};
    std::string why;
    ASSERT_TRUE(ChooseProxy(c.option, c.noProxy, c.variable, c.saved, &chosen, &why)) << why;
    EXPECT_EQ(chosen.mode, c.mode);
    if (c.url) {
      EXPECT_EQ(chosen.url, *c.url);
    }
  }
  ProxySetting chosen;
  std::string why;
  // A bare host:port is an HTTP proxy, from the option and the variable alike.
  ASSERT_TRUE(ChooseProxy("proxy.example:3128", false, nullptr, saved, &chosen, &why)) << why;
  EXPECT_EQ(chosen.url, "http://proxy.example:3128");
  ASSERT_TRUE(ChooseProxy(std::nullopt, false, "127.0.0.1:3128", saved, &chosen, &why)) << why;
  EXPECT_EQ(chosen.url, "http://127.0.0.1:3128");
  EXPECT_FALSE(ChooseProxy("socks5://proxy.example:1080", false, nullptr, saved, &chosen, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(ChooseProxy(std::nullopt, false, "direct connection", saved, &chosen, &why));
}

// The proxy shown never carries the login.
TEST(ProxyShownName, NamesTheProxyWithoutItsLogin) {
  const ProxySetting manual{
      .mode = ProxyMode::kManual, .url = "socks5h://127.0.0.1:1080", .user = "u", .password = "p"};
  EXPECT_EQ(ProxyShownName(manual, "https://m.example/10.1000/x"), "socks5h://127.0.0.1:1080");
  EXPECT_EQ(ProxyShownName({.mode = ProxyMode::kNone}, "http://m.example/"), "");
}

}  // namespace
