// The mirror host check: a host it accepts (bare, or after "http://" or
// "https://"), with any DOI after it, must leave the request's scheme, host,
// port and path as chosen, as the URL parts give them and as libcurl reads
// the URL the request layer hands it.
//
// Input: host \0 DOI.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "domain/mirror.h"
#include "http/url.h"
#include "inet/request_target.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part of a URL as libcurl reads it; "" when it has none.
std::string CurlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return {};
  std::string out = value;
  curl_free(value);
  return out;
}

// Whether libcurl's host is the chosen one: the same name, or, for a host
// written as an IPv4 number in one of its old forms ("127.1") or an IPv6
// address, the address it stands for.
bool SameHost(const std::string& curlHost, const std::string& chosen) {
  if (curlHost == chosen) return true;
  // An IPv6 address, as libcurl may write it more shortly.
  in6_addr a{};
  in6_addr b{};
  if (curlHost.starts_with('[') && chosen.starts_with('[') &&
      ::inet_pton(AF_INET6, curlHost.substr(1, curlHost.size() - 2).c_str(), &a) == 1 &&
      ::inet_pton(AF_INET6, chosen.substr(1, chosen.size() - 2).c_str(), &b) == 1) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
  in_addr address{};
  char dotted[INET_ADDRSTRLEN] = {};
  return ::inet_aton(chosen.c_str(), &address) != 0 &&
         ::inet_ntop(AF_INET, &address, dotted, sizeof dotted) != nullptr && curlHost == dotted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> f = NulFields(std::string_view(reinterpret_cast<const char*>(data), size), 2);
  const std::string_view host = f[0];
  const std::string_view doi = f[1];
  if (!CheckMirrorHost(host)) return 0;

  // The scheme as chosen (a bare host is plain HTTP), then host and port.
  std::string_view rest = host;
  std::string scheme = "http";
  for (const char* prefix : {"https://", "http://"}) {
    const std::string_view p(prefix);
    if (ToLower(rest.substr(0, p.size())) == p) {
      scheme = std::string(p.substr(0, p.size() - 3));
      rest.remove_prefix(p.size());
      break;
    }
  }
  if (rest.ends_with('/') && rest.size() < host.size()) rest.remove_suffix(1);
  // An IPv6 address in brackets keeps its colons; the port's comes after "]".
  const std::size_t close = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
  const std::size_t colon = rest.find(':', close == std::string_view::npos ? 0 : close);
  const std::string name = ToLower(rest.substr(0, colon));
  const int port = colon == std::string_view::npos ? (scheme == "https" ? 443 : 80)
                                                   : std::stoi(std::string(rest.substr(colon + 1)));
  FUZZ_CHECK(port >= 1 && port <= 65535);

  // The parts the page request routine takes from the run's URL: the
  // layer's secure flag is a leading "https://" in any case.
  const Text url = ConcatTexts(MirrorBaseUrl(host), doi);
  FUZZ_CHECK(LeftText(url, scheme.size() + 3) == scheme + "://");
  const bool secure = ToLower(LeftText(url, 8)) == "https://";
  FUZZ_CHECK(secure == (scheme == "https"));
  FUZZ_CHECK(HostOfUrl(url) == name);
  FUZZ_CHECK(PortOfUrl(url) == port);
  FUZZ_CHECK(PathOfUrl(url) == ConcatTexts("/", doi));

  // The URL the request layer gives libcurl for them, read back by libcurl.
  const std::string target = EncodeRequestTarget(PathOfUrl(url));
  const std::string wire = scheme + "://" + HostOfUrl(url) + ":" + std::to_string(PortOfUrl(url)) + target;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  FUZZ_CHECK(parsed != nullptr);
  FUZZ_CHECK(curl_url_set(parsed.get(), CURLUPART_URL, wire.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK);
  FUZZ_CHECK(CurlPart(parsed.get(), CURLUPART_SCHEME) == scheme);
  FUZZ_CHECK(SameHost(CurlPart(parsed.get(), CURLUPART_HOST), name));
  FUZZ_CHECK(CurlPart(parsed.get(), CURLUPART_PORT) == std::to_string(port));
  FUZZ_CHECK(CurlPart(parsed.get(), CURLUPART_USER).empty());
  const bool hasQuery = target.find('?') != std::string::npos;
  const std::string query = hasQuery ? "?" + CurlPart(parsed.get(), CURLUPART_QUERY) : "";
  FUZZ_CHECK(CurlPart(parsed.get(), CURLUPART_PATH) + query == target);
  return 0;
}
