/*
 * Covers how mirror host settings are checked, turned into base URLs, parsed from a comma list and
 * chosen by precedence. It then runs local mirror servers over HTTPS with a self-signed
 * certificate and over IPv6, and drives CollectLinks and FetchFile against them. It also checks
 * how LinkFromPage cuts a link out of a page. Finally, it checks how a DOI is encoded into the
 * request target that the mirror receives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect_recorder.h"
#include "engine/collect.h"
#include "engine/download.h"
#include "domain/page_link.h"
#include "domain/mirror.h"
#include "domain/row_urls.h"
#include "engine/pacing.h"
#include "engine/visit.h"
#include "http_servers.h"
#include "inet/inet.h"
#include "mirror_server.h"
#include "trusted_certificate.h"
#include "text/markers.h"
#include "text/percent.h"

namespace {

// The accepted forms include bare names, IPv4, bracketed IPv6, an optional port up to 65535, an
// http or https scheme in any letter case, a single trailing slash and underscores in names.
TEST(MirrorHost, AcceptsHostsAndAddressesWithPorts) {
  for (const char* host : {"mirror.example.org", "127.0.0.1", "127.0.0.1:8080", "localhost:1", "a-b.c:65535",
                           "MIRROR.Example.ORG", "my_host.example:8080", "https://mirror.example.org",
                           "http://127.0.0.1:8080", "HTTPS://m.example:8443/", "http://m.example/", "http:80", "[::1]", "[::1]:8080",
                           "https://[::1]:8443", "http://[2001:db8::1]/", "[::ffff:127.0.0.1]:81"}) {
    // Seeded with a marker value so that any write to why on success shows up as a failure.
    std::string why = "unchanged";
    EXPECT_TRUE(CheckMirrorHost(host, &why)) << host;
    EXPECT_EQ(why, "unchanged") << host;
  }
}

// Every entry would change or split the request: paths, queries, fragments, user info, other
// schemes, doubled schemes, ports of 0, above 65535, empty or repeated, whitespace, control bytes
// such as CR LF that could add a header line, unbracketed or malformed IPv6, and names starting
// with a dot or hyphen.
TEST(MirrorHost, RefusesAnythingThatChangesTheRequest) {
  for (const char* host : {"", "ftp://mirror.example.org", "mirror.example.org/", "mirror.example.org/x",
                           "https://", "https:///", "http://m.example//", "https://m.example/x", "https://m.example?q",
                           "https://user@m.example", "https://https://m.example", "https:m.example",
                           "https://m.example:0", "https://m.example:443:1", " https://m.example", "https://m.example/ ",
                           "a b", "user@mirror.example.org", "mirror.example.org:0", "mirror.example.org:65536",
                           "mirror.example.org:", "mirror.example.org:80:81", "mirror.example.org:8a",
                           "mirror\r\nHost: evil", "mirror\x01", "::1", "[::1", "[::1]80", "[::1]:", "[127.0.0.1]",
                           "[::1%25lo]", "[example.org]", ":80", ".example", "-x",
                           "mirror.example.org?q", "mirror.example.org#f", "mirror.example.org\\x"}) {
    std::string why;
    EXPECT_FALSE(CheckMirrorHost(host, &why)) << host;
    // A refusal must always say why.
    EXPECT_FALSE(why.empty()) << host;
  }
  // A null out-parameter for the reason is allowed on refusal.
  EXPECT_FALSE(CheckMirrorHost("a/b", nullptr));
}

TEST(MirrorHost, BaseUrlAndPrecedence) {
  // With no scheme the base URL is http, the scheme is lowercased, and exactly one trailing slash
  // ends it.
  EXPECT_EQ(MirrorBaseUrl("127.0.0.1:8080"), "http://127.0.0.1:8080/");
  EXPECT_EQ(MirrorBaseUrl("https://127.0.0.1:8443"), "https://127.0.0.1:8443/");
  EXPECT_EQ(MirrorBaseUrl("HTTPS://m.example/"), "https://m.example/");
  EXPECT_EQ(MirrorBaseUrl("http://m.example"), "http://m.example/");
  TextList hosts;
  std::string why;
  // Entries are split on commas with surrounding whitespace and newlines trimmed, the scheme
  // lowercased and the trailing slash dropped.
  ASSERT_TRUE(ParseMirrorHosts("a.org,\n HTTPS://b.org:8443/ ,http://c.org", &hosts, &why)) << why;
  EXPECT_EQ(hosts, (TextList{"a.org", "https://b.org:8443", "http://c.org"}));
  // One bad entry fails the whole list.
  EXPECT_FALSE(ParseMirrorHosts("a.org, https://b.org/x", &hosts, &why));
  // The rfind at 0 is a prefix test: the reason starts by naming the 1-based position of the bad
  // entry and quoting it.
  EXPECT_EQ(why.rfind("第 2 个镜像“https://b.org/x”：", 0), 0u) << why;
  // The option wins over the environment, which wins over the saved value.
  EXPECT_EQ(ChooseMirrorHost("opt", "env", "saved"), "opt");
  EXPECT_EQ(ChooseMirrorHost(std::nullopt, "env", "saved"), "env");
  // An empty option or an empty environment value counts as unset and falls through to the saved
  // value.
  EXPECT_EQ(ChooseMirrorHost(std::string(), "", "saved"), "saved");
  // A null environment value is absent, and with nothing set the result is empty.
  EXPECT_EQ(ChooseMirrorHost(std::nullopt, nullptr, std::nullopt), "");
}

// A mirror of ours that serves HTTPS only, with a self-signed certificate,
// set as "https://127.0.0.1:PORT": its pages come over TLS, and its
// certificate is checked as any server's is: refused while nothing vouches
// for it, taken once the layer trusts it.
TEST(HttpsMirror, PagesComeOverTlsAndTheCertificateIsChecked) {
  TempFolder dir;
  // The certificate and key files are written into the temporary folder.
  const SelfSignedCertificate certificate(dir.path().string());
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("/files/a.pdf")}}}, certificate.certFile,
                      certificate.keyFile);
  TextList hosts;
  std::string why;
  // The trailing slash is stripped, so the parsed host equals mirror.host(), which carries the
  // https scheme.
  ASSERT_TRUE(ParseMirrorHosts(mirror.host() + "/", &hosts, &why)) << why;
  ASSERT_EQ(hosts, TextList{mirror.host()});
  // The recorder's clock is passed to CollectLinks as its clock.
  PauseRecorder pauses;

  HarvestList untrusted = Rows({"10.1000/a"});
  CollectLinks(untrusted, MirrorsOf(hosts), {}, {.clock = pauses.Clock()});
  // Before anything vouches for the certificate, the row fails as a network error with the
  // self-signed reason.
  EXPECT_EQ(untrusted.rows[0].kind(), OutcomeKind::kNetworkError);
  EXPECT_EQ(untrusted.rows[0].outcome().reason, "网络错误：自签名证书");
  // The mirror records no request, because the failure happens before any request line reaches it.
  EXPECT_TRUE(mirror.Requests().empty());

  // The same row is collected again after the certificate is made trusted.
  const TrustedCertificate trusted(certificate.certFile);
  ASSERT_TRUE(trusted.ok());
  HarvestList list = Rows({"10.1000/a"});
  const JobSummary summary = CollectLinks(list, MirrorsOf(hosts), {}, {.clock = pauses.Clock()});
  EXPECT_TRUE(summary.completed);
  // The page's relative link is resolved against the mirror host, scheme included.
  EXPECT_EQ(list.rows[0].link(), mirror.host() + "/files/a.pdf");
  EXPECT_EQ(list.rows[0].outcome().pageUrl, mirror.host() + "/10.1000/a");
  // There is no redirect, so the final URL equals the page URL.
  EXPECT_EQ(list.rows[0].outcome().finalUrl, mirror.host() + "/10.1000/a");
  ASSERT_EQ(mirror.Requests().size(), 1u);
  EXPECT_EQ(mirror.Requests()[0].line, "GET /10.1000/a HTTP/1.1");
}

// A mirror on an IPv6 address, set as "[::1]:PORT", gives its pages, and
// a file it links on an IPv6 address comes from there.
TEST(Ipv6Mirror, PagesAndFilesComeOverIpv6) {
  MirrorServer files({{"/a.pdf", {.body = "%PDF-1.4\nover IPv6\n%%EOF\n"}}}, "::1");
  // The page links an absolute URL on the second IPv6 server.
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("http://" + files.host() + "/a.pdf")}}}, "::1");
  TextList hosts;
  std::string why;
  ASSERT_TRUE(ParseMirrorHosts(mirror.host(), &hosts, &why)) << why;
  PauseRecorder pauses;
  HarvestList list = Rows({"10.1000/a"});
  EXPECT_TRUE(CollectLinks(list, MirrorsOf(hosts), {}, {.clock = pauses.Clock()}).completed);
  EXPECT_EQ(list.rows[0].kind(), OutcomeKind::kFound) << list.rows[0].outcome().reason;
  // Without a scheme in the setting the page URL is http, and host() carries the brackets.
  EXPECT_EQ(list.rows[0].outcome().pageUrl, "http://" + mirror.host() + "/10.1000/a");
  ASSERT_EQ(mirror.Requests().size(), 1u);
  // The mirror saw the loopback IPv6 address as the peer.
  EXPECT_EQ(mirror.Requests()[0].remoteAddress, "::1");

  TempFolder folder;
  // The direct proxy mode makes the file come straight from the IPv6 file server.
  const FileOutcome file = FetchFile(FileUrlOf(list.rows[0]), folder.path().string(), "a.pdf",
                                     {.pageUrl = PageUrlOf(list.rows[0]), .proxy = {.mode = ProxyMode::kNone}});
  EXPECT_EQ(file.kind, FileKind::kSaved) << file.reason;
  EXPECT_EQ(file.url, "http://" + files.host() + "/a.pdf");
}

TEST(LinkFromPage, Table) {
  struct Case {
    std::string body;
    const char* want;
  };
  const Case cases[] = {
      {"<button onclick=\"location.href='https://h.example/d/10.1000/a.pdf?download=true'\">", "https://h.example/d/10.1000/a.pdf"},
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

// The link cut where it lies is the one the page read whole gives: every
// backslash removed (a page may escape the slashes of its URLs), then the
// text between the markers. Each page is tried with a backslash, and with a
// quote, put in at every place in turn.
TEST(LinkFromPage, SameAsRemovingEveryBackslashThenCutting) {
  // The reference cut below is written against these same marker constants, so their text is never
  // spelled out here.
  const std::string left(kLinkLeftMarker);
  const std::string right(kLinkRightMarker);
  // Some pages split the markers themselves with backslashes, which shows that backslashes are
  // removed before matching and not only inside the link.
  const std::string pages[] = {
      "it's '" + left + "https://h/a.pdf" + right + "'",
      left + "https:\\/\\/h\\/a.pdf" + right + "tail",
      left.substr(0, 8) + "\\" + left.substr(8, 15) + "\\\\" + left.substr(23) + "L" + right.substr(0, 14) + "\\" +
          right.substr(14),
      left + right,
      left + "no right marker" + right.substr(0, 14),
      right + left + "z" + right,
      left.substr(1) + left + "w" + right,
      left + left + "x" + right + right,
      left + "a" + std::string(1, '\0') + right,
  };
  // The reference keeps text up to the first NUL, erases every backslash, and then takes the text
  // between the markers.
  const auto expect = [](const std::string& page) {
    std::string text = page.substr(0, page.find('\0'));
    std::erase(text, '\\');
    EXPECT_EQ(LinkFromPage(page), TextBetween(text, kLinkLeftMarker, kLinkRightMarker)) << page;
  };
  for (const std::string& page : pages) {
    expect(page);
    // Each page is also tried with a backslash, and with a quote, inserted at each of its size+1
    // positions.
    for (std::size_t at = 0; at <= page.size(); ++at) {
      for (const char extra : {'\\', '\''}) expect(page.substr(0, at) + extra + page.substr(at));
    }
  }
}

// What the mirror reads of a request target, decoding its path once.
std::string DecodedOnce(std::string_view target) {
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    // A percent sign decodes only when two hex digits follow; otherwise it is kept as is.
    if (target[i] == '%' && i + 2 < target.size() && HexDigitValue(target[i + 1]) >= 0 &&
        HexDigitValue(target[i + 2]) >= 0) {
      // For example, "%2541" decodes once to "%41", not to "A".
      out.push_back(static_cast<char>(HexDigitValue(target[i + 1]) * 16 + HexDigitValue(target[i + 2])));
      i += 2;
    } else {
      out.push_back(target[i]);
    }
  }
  return out;
}

// The DOI reaches the mirror as it stands: every printable ASCII byte and
// UTF-8 in it, "?", "#" and "%" included, reads back byte for byte from a
// path decoded once, and the whole target is the path (no query, no
// fragment cut off).
TEST(MirrorPageUrl, TheMirrorReadsEveryDoiByteForByte) {
  std::vector<std::string> dois;
  // There is one DOI for each printable ASCII byte from space to tilde, placed between "a" and
  // "b".
  for (char c = ' '; c <= '~'; ++c) dois.push_back(std::string("10.1000/a") + c + "b");
  for (const char* doi : {"10.1000/p07?q", "10.1000/x#y?z=%41", "10.1000/100%", "10.1000/%2541",
                          "10.1000/\xe4\xb8\xad\xe6\x96\x87", "10.1000/caf\xc3\xa9/../x", "10.1000/./?/#"}) {
    dois.emplace_back(doi);
  }
  // The mirror has no routes; it only has to log each request line.
  MirrorServer mirror({});
  // A zero delay keeps the pacer from waiting between visits.
  Pacer pacer({}, std::chrono::milliseconds(0));
  CancelToken token;
  const VisitSeams seams{.fetch = [](std::string_view url, CancelToken& t) { return FetchMirrorPage(url, &t); },
                         .pacer = &pacer};
  for (const std::string& doi : dois) VisitRow(doi, MirrorsOf({mirror.host()}), token, seams);
  const std::vector<MirrorRequest> requests = mirror.Requests();
  ASSERT_EQ(requests.size(), dois.size());
  for (std::size_t i = 0; i < dois.size(); ++i) {
    std::string_view line = requests[i].line;
    ASSERT_TRUE(line.starts_with("GET /") && line.ends_with(" HTTP/1.1")) << line;
    // Strips "GET " (4 bytes) and " HTTP/1.1" (9 bytes) to leave the target.
    const std::string_view target = line.substr(4, line.size() - 4 - 9);
    // A raw "?" or "#" would cut off a query or fragment, and a raw space would break the request
    // line.
    EXPECT_EQ(target.find_first_of("?# "), std::string_view::npos) << dois[i];
    // Decoding once gives back the DOI exactly, so "%", UTF-8 bytes and dot segments all arrive as
    // written.
    EXPECT_EQ(DecodedOnce(target), "/" + dois[i]);
  }
  // Worked case: "%" becomes "%25", space becomes "%20", "?" becomes "%3F", and the slash stays.
  EXPECT_EQ(MirrorPageUrl("http://m/", "10.1000/%41 x?"), "http://m/10.1000/%2541%20x%3F");
}

}  // namespace
