#include <gtest/gtest.h>

#include <string>

#include "harvest/collect.h"
#include "harvest/mirror.h"
#include "mirror_server.h"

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

// The DOI reaches the mirror as it stands: its own "%" goes as "%25" (a
// "%41" in it is not an "A"), and every other byte as it did before.
TEST(MirrorPageUrl, TheMirrorReadsTheDoiAsItStands) {
  const struct {
    std::string doi;
    std::string target;
  } cases[] = {
      {"10.1000/%41b", "/10.1000/%2541b"},
      {"10.1000/100%", "/10.1000/100%25"},
      {"10.1000/x?y=%20", "/10.1000/x?y=%2520"},
      {"10.1000/a b<c>", "/10.1000/a%20b%3Cc%3E"},
      {"10.1000/(SICI)1;2-D", "/10.1000/(SICI)1;2-D"},
  };
  std::map<std::string, MirrorPage> pages;
  for (const auto& c : cases) pages[c.target] = {.body = DownloadButtonPage("https://files.example/" + c.doi)};
  MirrorServer mirror(pages);
  HarvestList list;
  for (const auto& c : cases) list.rows.push_back({.doi = c.doi});
  CollectLinks(list, MirrorsOf({mirror.host()}), {}, {.delay = [](CancelToken& token, int) { return !token.IsCancelled(); }});
  const std::vector<MirrorRequest> requests = mirror.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(requests[i].line, "GET " + cases[i].target + " HTTP/1.1");
    EXPECT_EQ(list.rows[i].link, "https://files.example/" + cases[i].doi) << cases[i].doi;
  }
  EXPECT_EQ(MirrorPageUrl("http://m/", "10.1/%41 x"), "http://m/10.1/%2541 x");
}

}  // namespace
