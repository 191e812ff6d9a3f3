// URL parts, request header preparation and cookie capture and merge, with
// the promises each routine's header makes checked on every input.
//
// Input: url \0 header block \0 response headers \0 submitted cookies \0
// returned cookies \0 host \0 path, then the option bytes read from the end
// (method, scheme, port).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <unordered_set>

#include "fuzz_input.h"
#include "http/cookies.h"
#include "http/headers.h"
#include "http/url.h"

namespace {

bool HasUpper(std::string_view t) {
  return std::any_of(t.begin(), t.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool ContainsIgnoringCase(std::string_view hay, std::string_view needle) {
  return NaiveFind(hay, needle, 0, true) != std::string_view::npos;
}

void CheckUrlParts(std::string_view url) {
  const Text host = HostOfUrl(url);
  const Text hostPort = HostOfUrl(url, true);
  FUZZ_CHECK(!HasUpper(hostPort) && hostPort.find('/') == Text::npos);
  // An address in brackets keeps its colons: the port's comes after "]".
  const std::size_t close = hostPort.starts_with('[') ? hostPort.find(']') : Text::npos;
  const std::size_t portColon = hostPort.find(':', close == Text::npos ? 0 : close);
  FUZZ_CHECK(host == hostPort.substr(0, portColon));

  if (portColon == Text::npos) {
    // 443 for a URL that begins with the secure scheme, whatever its case.
    FUZZ_CHECK(PortOfUrl(url) == (ToLower(LeftText(url, 8)) == "https://" ? 443 : 80));
  }

  // The path is the URL's own tail from a "/", and the host (with its port)
  // stands right in front of it.
  const Text path = PathOfUrl(url);
  FUZZ_CHECK(path.starts_with('/'));
  if (path != "/") {
    FUZZ_CHECK(url.ends_with(path));
    FUZZ_CHECK(ToLower(url.substr(0, url.size() - path.size())).ends_with(hostPort));
  }
}

// A URL put together from parts: the three routines give the parts back.
void CheckUrlRoundTrip(int scheme, std::string_view hostField, std::uint16_t port, std::string_view pathField) {
  std::string host;
  for (char c : hostField) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      host.push_back(c);
    }
  }
  if (host.empty()) return;
  const std::string path = "/" + std::string(pathField);
  const char* prefix = scheme == 0 ? "" : scheme == 1 ? "http://" : "HTTPS://";
  // Without a scheme the host is taken from an "http://" further on.
  if (scheme == 0 && ContainsIgnoringCase(path, "http://")) return;
  std::string url = prefix + host;
  if (port != 0) url += ":" + std::to_string(port);
  url += path;

  FUZZ_CHECK(HostOfUrl(url) == ToLower(host));
  const int defaultPort = scheme == 2 ? 443 : 80;
  FUZZ_CHECK(PortOfUrl(url) == (port != 0 ? port : defaultPort));
  FUZZ_CHECK(PathOfUrl(url) == path);
}

bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

void CheckHeaders(std::string_view block, std::string_view url, std::int32_t method) {
  // Normalizing keeps the lines that have a colon, in order, and changes only
  // the first byte of each dash-separated word of a name, to upper case.
  const Text normalized = NormalizeHeaderNames(block);
  FUZZ_CHECK(NormalizeHeaderNames(normalized) == normalized);
  TextList kept;
  for (const Text& line : SplitText(block, "\r\n")) {
    if (line.find(':') != Text::npos) kept.push_back(line);
  }
  const TextList out = SplitText(normalized, "\r\n");
  FUZZ_CHECK(out.size() == kept.size());
  for (std::size_t n = 0; n < out.size(); ++n) {
    const Text& in = kept[n];
    FUZZ_CHECK(out[n].size() == in.size());
    const std::size_t colon = in.find(':');
    for (std::size_t i = 0; i < in.size(); ++i) {
      const bool wordStart = i < colon && (i == 0 || in[i - 1] == '-');
      const char want = wordStart && IsLowerLetter(in[i]) ? static_cast<char>(in[i] - 'a' + 'A') : in[i];
      FUZZ_CHECK(out[n][i] == want);
    }
  }

  const Text agent = ChooseUserAgent(block);
  if (!ContainsIgnoringCase(block, "User-Agent:")) {
    FUZZ_CHECK(agent == kDefaultUserAgent);
  } else {
    FUZZ_CHECK(block.find(agent) != std::string_view::npos);
    FUZZ_CHECK(TrimBlanks(agent) == agent);
  }

  // Completion only appends, whole lines, none of them split by a CR or LF
  // out of the URL; a completed block needs nothing more.
  const Text completed = CompleteHeaders(block, url, method);
  const std::string_view base = block.empty() ? std::string_view("Accept: */*") : block;
  FUZZ_CHECK(completed.starts_with(base));
  for (const Text& added : SplitText(std::string_view(completed).substr(base.size()), "\r\n")) {
    FUZZ_CHECK(added.find('\r') == Text::npos && added.find('\n') == Text::npos);
  }
  for (std::string_view name : {"Accept:", "Referer:", "Accept-Language:"}) {
    FUZZ_CHECK(ContainsIgnoringCase(completed, name));
  }
  if (method == 1) FUZZ_CHECK(ContainsIgnoringCase(completed, "Content-Type:"));
  FUZZ_CHECK(CompleteHeaders(completed, url, method) == completed);
}

void CheckCookies(std::string_view responseHeaders, std::string_view submitted, std::string_view returned) {
  // One item per Set-Cookie line, none holding a ";": the string has one
  // "; " fewer than there are lines.
  std::size_t lines = 0;
  for (const Text& line : SplitText(responseHeaders, "\r\n")) {
    if (line.starts_with("Set-Cookie: ")) ++lines;
  }
  const Text captured = CaptureCookies(responseHeaders);
  const auto semicolons = static_cast<std::size_t>(std::count(captured.begin(), captured.end(), ';'));
  FUZZ_CHECK(semicolons == (lines == 0 ? 0 : lines - 1));

  // The merge holds every item the server kept, and beside them only
  // submitted items; nothing deleted, nothing twice.
  Text submit(submitted);
  Text back(returned);
  const Text merged = MergeCookies(&submit, &back);
  FUZZ_CHECK(merged == submit);
  std::unordered_set<std::string_view> returnedItems;
  const TextList serverItems = SplitText(back, "; ");
  for (const Text& item : serverItems) returnedItems.insert(item);
  std::unordered_set<std::string_view> submittedItems;
  Text sent = TrimBlanks(submitted);
  if (sent.ends_with(';')) sent.push_back(' ');
  const TextList sentItems = SplitText(sent, "; ");
  for (const Text& item : sentItems) submittedItems.insert(item);

  const TextList items = SplitText(merged, "; ");
  std::unordered_set<std::string_view> seen;
  for (const Text& item : items) {
    FUZZ_CHECK(seen.insert(item).second);
    FUZZ_CHECK(!item.ends_with("=deleted"));
    FUZZ_CHECK(returnedItems.contains(item) || submittedItems.contains(item));
  }
  for (const Text& item : serverItems) {
    if (!item.empty() && !item.ends_with("=deleted")) FUZZ_CHECK(seen.contains(item));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider options(data, size);
  const auto method = options.ConsumeIntegralInRange<std::int32_t>(-1, 8);
  const int scheme = options.ConsumeIntegralInRange<int>(0, 2);
  const auto port = options.ConsumeIntegral<std::uint16_t>();
  const std::string rest = options.ConsumeRemainingBytesAsString();
  const std::vector<std::string_view> f = NulFields(rest, 7);

  CheckUrlParts(f[0]);
  CheckUrlRoundTrip(scheme, f[5], port, f[6]);
  CheckHeaders(f[1], f[0], method);
  CheckCookies(f[2], f[3], f[4]);
  return 0;
}
