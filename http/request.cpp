#include "http/request.h"

#include <algorithm>
#include <array>
#include <limits>

#include "http/cookies.h"
#include "http/headers.h"
#include "http/url.h"
#include "inet/inet.h"

namespace {

constexpr std::array<const char*, 8> kVerbs = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE",
                                               "CONNECT"};

// The response headers, fetched with the size the layer asks for when the
// first buffer is too small; "" when there was no response.
Text QueryRawHeaders(HINTERNET request) {
  Text headers = BlankText(kHeaderBufferBytes);
  DWORD size = static_cast<DWORD>(kHeaderBufferBytes);
  bool ok = HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, headers.data(), &size, nullptr);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    headers = BlankText(size);
    ok = HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, headers.data(), &size, nullptr);
  }
  if (!ok) return "";
  return BytesToText(headers);
}

bool WriteToSink(void* context, int status, const char* data, DWORD size) {
  const auto& sink = *static_cast<const std::function<bool(int, std::string_view)>*>(context);
  return sink(status, std::string_view(data, size));
}

// Sets the caller's bounds and cancel token on request; false when one did
// not take, as the call would then run without it.
bool SetBounds(HINTERNET request, const RequestPageOptions& options) {
  if (options.cancel) {
    CancelToken* token = options.cancel;
    if (!InternetSetOptionA(request, INTERNET_OPTION_CANCEL_TOKEN, &token, sizeof token)) return false;
  }
  if (options.deadline) {
    DWORD ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(options.deadline->count(), 1,
                                                                             std::numeric_limits<DWORD>::max()));
    if (!InternetSetOptionA(request, INTERNET_OPTION_TOTAL_TIMEOUT, &ms, sizeof ms)) return false;
  }
  if (options.lowSpeed) {
    InternetLowSpeed floor{options.lowSpeed->bytesPerSecond,
                           static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
                               options.lowSpeed->window.count(), 1, std::numeric_limits<DWORD>::max()))};
    if (!InternetSetOptionA(request, INTERNET_OPTION_LOW_SPEED, &floor, sizeof floor)) return false;
  }
  if (options.maxBodyBytes) {
    std::uint64_t cap = std::max<std::uint64_t>(*options.maxBodyBytes, 1);
    if (!InternetSetOptionA(request, INTERNET_OPTION_MAX_BODY_BYTES, &cap, sizeof cap)) return false;
  }
  if (options.bodySink) {
    InternetBodySink sink{WriteToSink, const_cast<void*>(static_cast<const void*>(&options.bodySink))};
    if (!InternetSetOptionA(request, INTERNET_OPTION_BODY_SINK, &sink, sizeof sink)) return false;
  }
  if (!options.linkedFrom.empty()) {
    Text host = HostOfUrl(options.linkedFrom);
    if (!InternetSetOptionA(request, INTERNET_OPTION_LINKED_FROM, host.data(), static_cast<DWORD>(host.size()))) {
      return false;
    }
  }
  return true;
}

// The final answer's URL; "" when the layer has none.
Text QueryFinalUrl(HINTERNET request) {
  DWORD size = 0;
  if (InternetQueryOptionA(request, INTERNET_OPTION_URL, nullptr, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return "";
  }
  Text url(size, '\0');
  if (!InternetQueryOptionA(request, INTERNET_OPTION_URL, url.data(), &size)) return "";
  url.resize(size);
  return url;
}

// The call's session: the agent and the route its requests take.
InternetHandlePtr OpenSession(const Text& agent, bool secure, const RequestPageOptions& options) {
  if (options.proxySetting) {
    const ProxySetting& proxy = *options.proxySetting;
    switch (proxy.mode) {
      case ProxyMode::kNone:
        return InternetHandlePtr{InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
      case ProxyMode::kEnvironment:
        return InternetHandlePtr{InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)};
      case ProxyMode::kManual:
        break;
    }
    // One proxy for both schemes, no host around it.
    InternetHandlePtr session{InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy.url.c_str(), "", 0)};
    Text user = proxy.user;
    Text password = proxy.password;
    if (session && (!user.empty() || !password.empty()) &&
        (!InternetSetOptionA(session.get(), INTERNET_OPTION_PROXY_USERNAME, user.data(),
                             static_cast<DWORD>(user.size())) ||
         !InternetSetOptionA(session.get(), INTERNET_OPTION_PROXY_PASSWORD, password.data(),
                             static_cast<DWORD>(password.size())))) {
      return nullptr;
    }
    return session;
  }
  if (options.proxy.empty()) {
    return InternetHandlePtr{InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  }
  // For plain HTTP the proxy serves that scheme only; "" bypasses no host.
  const Text proxyList = secure ? options.proxy : ConcatTexts("http=", options.proxy);
  return InternetHandlePtr{InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxyList.c_str(), "", 0)};
}

int StatusOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) return 0;
  return static_cast<int>(status);
}

}  // namespace

Bytes RequestPage(std::string_view url, const RequestPageOptions& options) {
  RequestFailure failureScratch;
  RequestFailure& failure = options.failure ? *options.failure : failureScratch;
  failure = {};
  const auto failed = [&failure](DWORD error) {
    failure.error = error;
    return Bytes();
  };
  const bool completeCookies = options.completeCookies.value_or(true);
  const bool completeHeaders = options.completeHeaders.value_or(true);
  const bool normalizeHeaderCase = options.normalizeHeaderCase.value_or(true);

  Text block = options.extraHeaders;
  if (normalizeHeaderCase) block = NormalizeHeaderNames(block);

  const std::int32_t method = (options.method < 0 || options.method > 7) ? 0 : options.method;
  const char* verb = kVerbs[static_cast<std::size_t>(method)];

  const WebAddress* address = options.address;
  const bool secure = address ? address->scheme == "https" : IsSecureUrl(url);
  const Text agent = ChooseUserAgent(block);

  // Declared in opening order, so an early return closes the newest first.
  InternetHandlePtr session = OpenSession(agent, secure, options);
  if (!session) return failed(GetLastError());

  // A port outside 0..65535 cannot be meant; it is refused rather than cut
  // to 16 bits, which would reach some other port.
  const std::int32_t port = address ? address->port : PortOfUrl(url);
  InternetHandlePtr connection;
  if (port >= 0 && port <= 65535) {
    const Text host = address ? address->host : HostOfUrl(url);
    connection.reset(InternetConnectA(session.get(), host.c_str(), static_cast<INTERNET_PORT>(port), nullptr,
                                      nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  }
  if (!connection) return failed(port >= 0 && port <= 65535 ? GetLastError() : ERROR_INTERNET_INVALID_URL);

  // No page of a server outside the user's network may send the request
  // inside it, whoever the caller.
  std::uint32_t flags = BitOr(BitOr(INTERNET_FLAG_RELOAD, INTERNET_FLAG_NEED_FILE), INTERNET_FLAG_NO_INWARD_REDIRECT);
  if (options.submitCookies) flags = BitOr(flags, INTERNET_FLAG_NO_COOKIES);
  if (options.noRedirect) flags = BitOr(flags, INTERNET_FLAG_NO_AUTO_REDIRECT);
  flags = BitOr(flags, secure ? INTERNET_FLAG_SECURE : INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS);

  const Text path = address ? address->target : PathOfUrl(url);
  InternetHandlePtr request{
      HttpOpenRequestA(connection.get(), verb, path.c_str(), "HTTP/1.1", nullptr, nullptr, flags, 0)};
  if (!request) return failed(GetLastError());

  DWORD securityFlags = kSecurityFlags;
  InternetSetOptionA(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, sizeof securityFlags);
  // Unlike the security option, a bound that does not take would leave the
  // call without it.
  if (!SetBounds(request.get(), options)) return failed(GetLastError());

  if (completeHeaders) block = CompleteHeaders(block, address ? std::string_view(address->url) : url, method);
  block = AppendCookieHeader(block, options.submitCookies ? std::string_view(*options.submitCookies) : "");

  const DWORD headerLength = static_cast<DWORD>(TextLength(block));
  bool sent = false;
  if (method == 0) {
    sent = HttpSendRequestA(request.get(), block.c_str(), headerLength, nullptr, 0);
  } else {
    Bytes bodyScratch;
    Bytes& body = options.postBytes ? *options.postBytes : bodyScratch;
    if (BytesLength(body) == 0) body = TextToBytes(options.postText);
    sent = HttpSendRequestA(request.get(), block.c_str(), headerLength, body.data(),
                            static_cast<DWORD>(BytesLength(body)));
  }
  failure.error = sent ? ERROR_SUCCESS : GetLastError();
  failure.httpStatus = StatusOf(request.get());
  if (options.finalUrl) *options.finalUrl = sent ? QueryFinalUrl(request.get()) : Text();

  // The body as the transfer built it, handed over whole instead of read
  // out piece by piece: the page is held once. Nothing after a failed send.
  Bytes page;
  InternetReadWholeBody(request.get(), &page);

  Text headersScratch;
  Text& headers = options.returnedHeaders ? *options.returnedHeaders : headersScratch;
  headers = QueryRawHeaders(request.get());

  request.reset();
  connection.reset();
  session.reset();

  Text cookiesScratch;
  Text& cookies = options.returnedCookies ? *options.returnedCookies : cookiesScratch;
  cookies = CaptureCookies(headers);
  if (completeCookies && options.submitCookies) cookies = MergeCookies(options.submitCookies, &cookies);
  return page;
}
