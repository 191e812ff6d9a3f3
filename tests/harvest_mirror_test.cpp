#include <gtest/gtest.h>

#include <string>

#include "harvest/collect.h"
#include "harvest/page_link.h"
#include "harvest/mirror.h"

namespace {

TEST(MirrorHost, AcceptsHostsAndAddressesWithPorts) {
  for (const char* host : {"mirror.example.org", "127.0.0.1", "127.0.0.1:8080", "localhost:1", "a-b.c:65535",
                           "MIRROR.Example.ORG", "my_host.example:8080"}) {
    std::string why = "unchanged";
    EXPECT_TRUE(CheckMirrorHost(host, &why)) << host;
    EXPECT_EQ(why, "unchanged") << host;
  }
}

TEST(MirrorHost, RefusesAnythingThatChangesTheRequest) {
  for (const char* host : {"", "http://mirror.example.org", "mirror.example.org/", "mirror.example.org/x",
                           "a b", "user@mirror.example.org", "mirror.example.org:0", "mirror.example.org:65536",
                           "mirror.example.org:", "mirror.example.org:80:81", "mirror.example.org:8a",
                           "mirror\r\nHost: evil", "mirror\x01", "[::1]:80", ":80", ".example", "-x",
                           "mirror.example.org?q", "mirror.example.org#f", "mirror.example.org\\x"}) {
    std::string why;
    EXPECT_FALSE(CheckMirrorHost(host, &why)) << host;
    EXPECT_FALSE(why.empty()) << host;
  }
  EXPECT_FALSE(CheckMirrorHost("a/b", nullptr));
}

TEST(MirrorHost, BaseUrlAndPrecedence) {
  EXPECT_EQ(MirrorBaseUrl("127.0.0.1:8080"), "http://127.0.0.1:8080/");
  EXPECT_EQ(ChooseMirrorHost("opt", "env", "saved"), "opt");
  EXPECT_EQ(ChooseMirrorHost(std::nullopt, "env", "saved"), "env");
  EXPECT_EQ(ChooseMirrorHost(std::string(), "", "saved"), "saved");
  EXPECT_EQ(ChooseMirrorHost(std::nullopt, nullptr, std::nullopt), "");
}

TEST(LinkFromPage, Table) {
  struct Case {
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {"<button onclick=\"location.href='https://h.example/d/10.1/a.pdf?download=true'\">", "https://h.example/d/10.1/a.pdf"},
      {"<button onclick=\"location.href='https:\\/\\/h.example\\/a.pdf?download=true'\">", "https://h.example/a.pdf"},
      {"<button onclick=\\\"location.href='//h/a.pdf?download=true\\'\">", "//h/a.pdf"},  // escaped quotes
      {"onclick=\"location.href='one?download=true' onclick=\"location.href='two?download=true'", "one"},
      {"onclick=\"location.href='x onclick=\"location.href='y?download=true'", "x onclick=\"location.href='y"},
      {"onclick=\"location.href='no right marker", ""},
      {"ONCLICK=\"LOCATION.HREF='x?download=true'", ""},  // markers match with exact case
      {"<html>404 Not Found</html>", ""},
      {"", ""},
      {"onclick=\"location.href='a?download=true'" + std::string(1, '\0') + "more", "a"},
      {std::string(1, '\0') + "onclick=\"location.href='a?download=true'", ""},  // the page ends at its first NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(LinkFromPage(c.body), c.want);
  }
}

}  // namespace
