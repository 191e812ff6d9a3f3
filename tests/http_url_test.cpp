#include <gtest/gtest.h>

#include "http/url.h"

namespace {

TEST(UrlTest, HostPortAndPathOfLooselyWrittenUrls) {
  const struct {
    const char* url;
    const char* host;
    const char* hostWithPort;
    int port;
    const char* path;
  } cases[] = {
      {"", "", "", 80, "/"},
      {"Server1", "server1", "server1", 80, "/"},
      {"Server1/Docs/A.pdf?x=Y", "server1", "server1", 80, "/Docs/A.pdf?x=Y"},
      {"HTTP://Server1:81", "server1", "server1:81", 81, "/"},
      {"HTTPS://Server1:444/a/B?x=Y", "server1", "server1:444", 444, "/a/B?x=Y"},
      {"https://server1/", "server1", "server1", 443, "/"},
      {"http://server1?q=1", "server1?q=1", "server1?q=1", 80, "/"},
      // A scheme-less URL is plain HTTP, its port 80 whatever its first bytes.
      {"httpsite/x", "httpsite", "httpsite", 80, "/x"},
      {"server1/go?to=http://server2/x", "server2", "server2", 80, "/x"},
      // The collection run's kind of URL: a DOI after the base.
      {"http://127.0.0.1:8080/10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D", "127.0.0.1",
       "127.0.0.1:8080", 8080, "/10.1002/(SICI)1097-4636(199706)35:4<477::AID-JBM8>3.0.CO;2-D"},
      {"http://h:port/x", "h", "h:port", 0, "/x"},
      // Hosts that also occur inside the scheme.
      {"http://t/x", "t", "t", 80, "/x"},
      {"HTTPS://s:8443/a", "s", "s:8443", 8443, "/a"},
      {"http://http/p", "http", "http", 80, "/p"},
      // A scheme-less URL with a short host after an inner "http://".
      {"a/http://p/x", "p", "p", 80, "/x"},
      {"ht/HTTP://t:81/y", "t", "t:81", 81, "/y"},
      // An IPv6 address keeps its brackets; its own colons are no port's.
      {"http://[::1]:8080/10.1/x", "[::1]", "[::1]:8080", 8080, "/10.1/x"},
      {"HTTPS://[2001:DB8::1]/a", "[2001:db8::1]", "[2001:db8::1]", 443, "/a"},
      {"[::1]", "[::1]", "[::1]", 80, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HostOfUrl(c.url), c.host);
    EXPECT_EQ(HostOfUrl(c.url, true), c.hostWithPort);
    EXPECT_EQ(PortOfUrl(c.url), c.port);
    EXPECT_EQ(PathOfUrl(c.url), c.path);
  }
}

// One rule says which URLs are secure; the scheme of a link is what the
// download looks at before it follows one.
TEST(UrlTest, SchemesOfUrls) {
  const struct {
    const char* url;
    bool secure;
    const char* scheme;
  } cases[] = {
      {"https://h/", true, "https"},   {"HTTPS://H/", true, "https"},  {"http://h/", false, "http"},
      {"httpsite/x", false, ""},       {"https:h", false, "https"},    {"ftp://h/x.pdf", false, "ftp"},
      {"file:///etc/passwd", false, "file"}, {"dict://h:11/", false, "dict"}, {"//h/x", false, ""},
      {"x+y.z-1://h", false, "x+y.z-1"}, {"1a://h", false, ""},       {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsSecureUrl(c.url), c.secure);
    EXPECT_EQ(SchemeOfUrl(c.url), c.scheme);
  }
}

}  // namespace

namespace {

// Links as a page writes them, followed as a browser on that page would.
TEST(UrlTest, ResolvesLinksAgainstThePage) {
  struct Case {
    std::string page;
    std::string link;
    std::string url;
  };
  const Case cases[] = {
      {"https://m.example/a/b?x=1", "//f.example/1.pdf", "https://f.example/1.pdf"},
      {"http://m.example/a/b", "//f.example/1.pdf?download=1", "http://f.example/1.pdf?download=1"},
      {"https://m.example:8443/a/b", "/c/1.pdf", "https://m.example:8443/c/1.pdf"},
      {"https://m.example/a/b?x", "1.pdf", "https://m.example/a/1.pdf"},
      {"https://m.example/a/b/", "../c/./1.pdf", "https://m.example/a/c/1.pdf"},
      {"https://m.example/a", "../../../1.pdf", "https://m.example/1.pdf"},
      {"https://m.example", "1.pdf", "https://m.example/1.pdf"},
      {"https://m.example/a/b?x", "?y", "https://m.example/a/b?y"},
      {"https://m.example/a/b?x", "", "https://m.example/a/b?x"},
      // Absolute as written: byte for byte, whatever a browser would tidy.
      {"https://m.example/a/b", "HTTP://F.example/1.pdf", "HTTP://F.example/1.pdf"},
      {"https://m.example/a/b", "http://f.example/x/../1.pdf", "http://f.example/x/../1.pdf"},
      {"https://m.example/a/b", "https://f.example", "https://f.example"},
      {"https://m.example/a/b", "https://f.example/a b\t.pdf ", "https://f.example/a b\t.pdf "},
      {"http://m.example/a/b", "ftp://f.example/1.pdf", "ftp://f.example/1.pdf"},
      // Blanks before a scheme: followed as a browser would, tidied.
      {"https://m.example/a/b", " http://f.example/x/../1.pdf", "http://f.example/1.pdf"},
      {"https://m.example/a/b", "  //f.example/1\n.pdf\t ", "https://f.example/1.pdf"},
      {"https://m.example/a/b", "/c/1.pdf#page=2", "https://m.example/c/1.pdf#page=2"},
      {"https://m.example/a/b", "/%E4%B8%AD \xE4\xB8\xAD.pdf", "https://m.example/%E4%B8%AD \xE4\xB8\xAD.pdf"},
      {"http:", "//f.example/1.pdf", "http://f.example/1.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " + " + c.link);
    EXPECT_EQ(ResolveUrl(c.page, c.link), c.url);
  }
}

}  // namespace
