// The WinInet-shaped calls: argument checks, the handle registry and the
// transfer do the work (inet/handles.h, inet/transfer.h).
#include "inet/inet.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "inet/curl_options.h"
#include "inet/errors.h"
#include "inet/handles.h"
#include "inet/request_target.h"
#include "inet/status_line.h"
#include "inet/transfer.h"
#include "runtime/text.h"

namespace {

using Kind = InternetHandle::Kind;

// Defaults set through a null handle; InternetOpenA copies them into each new session, so a later
// change reaches only sessions opened after it.
std::atomic<DWORD> defaultConnectTimeoutMs{kDefaultTimeoutMs};
std::atomic<DWORD> defaultReceiveTimeoutMs{kDefaultTimeoutMs};
// defaultCaFile is a plain string, so its own mutex guards both the write here and the copy taken
// in InternetOpenA.
std::mutex defaultCaFileMutex;
std::string defaultCaFile;

// Takes a time-out from a buffer of exactly four bytes. A zero becomes kDefaultTimeoutMs, so
// passing 0 restores 60000 instead of removing the bound. On a bad length, out is left untouched.
bool ReadTimeout(void* buffer, DWORD length, DWORD* out) {
  if (!buffer || length != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
  std::memcpy(out, buffer, sizeof(DWORD));
  if (*out == 0) *out = kDefaultTimeoutMs;
  return true;
}

HINTERNET FailNull(DWORD error) {
  Fail(error);
  return nullptr;
}

// Serves InternetSetOptionA on a null handle. The send time-out is checked for shape, but its
// value is kept nowhere.
bool SetProcessOption(DWORD option, void* buffer, DWORD bufferLength) {
  DWORD value = 0;
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      if (!ReadTimeout(buffer, bufferLength, &value)) return false;
      defaultConnectTimeoutMs = value;
      return true;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      if (!ReadTimeout(buffer, bufferLength, &value)) return false;
      defaultReceiveTimeoutMs = value;
      return true;
    case INTERNET_OPTION_SEND_TIMEOUT:
      return ReadTimeout(buffer, bufferLength, &value);
    case INTERNET_OPTION_END_BROWSER_SESSION:
      // Fail returns false, so a failed clear makes the whole expression false, with
      // ERROR_INTERNET_INTERNAL_ERROR set.
      return ClearCookieStore() || Fail(ERROR_INTERNET_INTERNAL_ERROR);
    case INTERNET_OPTION_CA_FILE: {
      // A null buffer is accepted only with length 0, which resets to the system store. The path
      // is copied by length, so it needs no NUL.
      if (!buffer && bufferLength > 0) return Fail(ERROR_INVALID_PARAMETER);
      std::lock_guard lock(defaultCaFileMutex);
      if (bufferLength == 0) {
        defaultCaFile.clear();
      } else {
        defaultCaFile.assign(static_cast<const char*>(buffer), bufferLength);
      }
      return true;
    }
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

// A request-only option whose value is one object of type T.
template <typename T>
bool ReadRequestOption(const InternetHandle& h, void* buffer, DWORD bufferLength, T* out) {
  // Kind is checked before length, so a wrong-length value on a session reports the handle type.
  // The value is copied bytewise: for the cancel token the caller passes &token with sizeof token,
  // and the pointer itself is stored.
  if (h.kind != Kind::kRequest) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (!buffer || bufferLength != sizeof(T)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
  std::memcpy(out, buffer, sizeof(T));
  return true;
}

}  // namespace

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD /*flags*/) {
  // Arguments are checked before CurlReady, so a bad accessType reports ERROR_INVALID_PARAMETER
  // even when libcurl is not usable.
  if (accessType != INTERNET_OPEN_TYPE_DIRECT && accessType != INTERNET_OPEN_TYPE_PRECONFIG &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    return FailNull(ERROR_INVALID_PARAMETER);
  }
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy)) return FailNull(ERROR_INVALID_PARAMETER);
  if (!CurlReady()) return FailNull(ERROR_INTERNET_INTERNAL_ERROR);
  HandleSettings s;
  s.agent = agent ? agent : "";
  // DIRECT leaves proxy empty, meaning direct. proxyBypass is only read for PROXY.
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    s.proxy = ProxyRouteOfList(proxy, proxyBypass ? proxyBypass : "");
  } else if (accessType == INTERNET_OPEN_TYPE_PRECONFIG) {
    s.proxy = ProxyRouteOfEnvironment();
  }
  // Snapshot of the process defaults at open time; sessions opened earlier keep their own values.
  s.connectTimeoutMs = defaultConnectTimeoutMs.load();
  s.receiveTimeoutMs = defaultReceiveTimeoutMs.load();
  {
    std::lock_guard lock(defaultCaFileMutex);
    s.caFile = defaultCaFile;
  }
  return RegisterHandle(std::make_shared<InternetHandle>(Kind::kSession, std::move(s)));
}

HINTERNET InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port,
                           const char* userName, const char* password, DWORD service,
                           DWORD /*flags*/, DWORD_PTR /*context*/) {
  // The session is looked up first, so a bad handle reports ERROR_INVALID_HANDLE or
  // ERROR_INTERNET_INCORRECT_HANDLE_TYPE before any argument is checked.
  const HandlePtr parent = FindHandle(session, Kind::kSession);
  if (!parent) return nullptr;
  if (service != INTERNET_SERVICE_HTTP || !serverName || !*serverName || userName || password) {
    return FailNull(ERROR_INVALID_PARAMETER);
  }
  HandleSettings s;
  {
    // The copy is taken under the parent's lock, so a concurrent InternetSetOptionA cannot change
    // it halfway. From here on the child no longer reads the parent.
    std::lock_guard lock(parent->mutex);
    s = parent->settings;
  }
  s.host = serverName;
  s.port = port;
  return RegisterHandle(std::make_shared<InternetHandle>(Kind::kConnection, std::move(s)));
}

HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* objectName,
                           const char* version, const char* referrer, const char** acceptTypes,
                           DWORD flags, DWORD_PTR /*context*/) {
  const HandlePtr parent = FindHandle(connection, Kind::kConnection);
  if (!parent) return nullptr;
  HandleSettings s;
  {
    std::lock_guard lock(parent->mutex);
    s = parent->settings;
  }
  // An empty verb counts as null.
  s.verb = verb && *verb ? verb : "GET";
  std::string target = objectName ? objectName : "";
  // For example, "a?b" becomes "/a?b" before encoding, and null becomes "/".
  if (!target.starts_with('/')) target.insert(0, 1, '/');
  s.target = EncodeRequestTarget(target);
  // Only the exact text "HTTP/1.0" selects 1.0; null or any other text gives 1.1.
  s.http10 = version && std::strcmp(version, "HTTP/1.0") == 0;
  s.referrer = referrer ? referrer : "";
  std::vector<std::string_view> types;
  // The walk stops at the first null entry; a null acceptTypes leaves types empty.
  for (const char** type = acceptTypes; type && *type; ++type) types.emplace_back(*type);
  s.accept = JoinTexts(types, ", ");
  s.flags = flags;
  return RegisterHandle(std::make_shared<InternetHandle>(Kind::kRequest, std::move(s)));
}

bool InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength) {
  // A null handle goes to the process defaults and never reaches the registry.
  if (!handle) return SetProcessOption(option, buffer, bufferLength);
  const HandlePtr h = FindHandle(handle);
  if (!h) return false;
  // HttpSendRequestA holds this same lock for its whole transfer, so an option set during a send
  // waits for that send to end.
  std::lock_guard lock(h->mutex);
  HandleSettings& s = h->settings;
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      return ReadTimeout(buffer, bufferLength, &s.connectTimeoutMs);
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      return ReadTimeout(buffer, bufferLength, &s.receiveTimeoutMs);
    case INTERNET_OPTION_SEND_TIMEOUT: {
      DWORD ignored = 0;
      return ReadTimeout(buffer, bufferLength, &ignored);
    }
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      // Length 0 clears the text whatever buffer is.
      if (!buffer && bufferLength > 0) return Fail(ERROR_INVALID_PARAMETER);
      // A NUL would cut the text short on its way to the proxy.
      if (bufferLength > 0 && std::memchr(buffer, 0, bufferLength)) return Fail(ERROR_INVALID_PARAMETER);
      std::string& text = option == INTERNET_OPTION_PROXY_USERNAME ? s.proxyUser : s.proxyPassword;
      // The ternary keeps assign from reading a null buffer when the length is 0.
      text.assign(bufferLength > 0 ? static_cast<const char*>(buffer) : "", bufferLength);
      return true;
    }
    // Request-only options: ReadRequestOption refuses other kinds, and any length other than the
    // exact size of the field's type, for example 8 for maxBodyBytes.
    case INTERNET_OPTION_SECURITY_FLAGS:
      return ReadRequestOption(*h, buffer, bufferLength, &s.securityFlags);
    case INTERNET_OPTION_CANCEL_TOKEN:
      return ReadRequestOption(*h, buffer, bufferLength, &s.cancel);
    case INTERNET_OPTION_TOTAL_TIMEOUT:
      return ReadRequestOption(*h, buffer, bufferLength, &s.totalTimeoutMs);
    case INTERNET_OPTION_LOW_SPEED:
      return ReadRequestOption(*h, buffer, bufferLength, &s.lowSpeed);
    case INTERNET_OPTION_MAX_BODY_BYTES:
      return ReadRequestOption(*h, buffer, bufferLength, &s.maxBodyBytes);
    case INTERNET_OPTION_BODY_SINK:
      return ReadRequestOption(*h, buffer, bufferLength, &s.bodySink);
    case INTERNET_OPTION_LINKED_FROM:
      // Text of any length, so kind and buffer are checked here instead of through
      // ReadRequestOption; length 0 unlinks.
      if (h->kind != Kind::kRequest) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      if (!buffer && bufferLength > 0) return Fail(ERROR_INVALID_PARAMETER);
      s.linkedFrom.assign(static_cast<const char*>(buffer), bufferLength);
      return true;
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

bool HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                      const void* optional, DWORD optionalLength) {
  const HandlePtr r = FindHandle(request, Kind::kRequest);
  if (!r) return false;
  // The lock is held through the whole transfer. Other calls on this request wait, and a close can
  // reach the transfer only through closed and Wake.
  std::lock_guard lock(r->mutex);
  // The previous answer is dropped first, so after a failed send, reads and queries fail as if
  // nothing had been sent.
  r->answer = {};
  std::string_view block;
  // A length of (DWORD)-1 means the block runs up to its NUL; any other length is taken as given.
  if (headers) block = headersLength == static_cast<DWORD>(-1) ? std::string_view(headers)
                                                              : std::string_view(headers, headersLength);
  std::string_view body;
  // The body is dropped for HEAD, and whenever optional is null, whatever optionalLength says.
  if (optional && r->settings.verb != "HEAD") body = {static_cast<const char*>(optional), optionalLength};
  const DWORD error = PerformRequest(*r, block, body);
  return error == ERROR_SUCCESS || Fail(error);
}

bool InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) {
  if (!read) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  const HandlePtr r = FindHandle(request, Kind::kRequest);
  if (!r) return false;
  std::lock_guard lock(r->mutex);
  HandleAnswer& a = r->answer;
  // Before a successful send there is no answer, and this is reported as
  // ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
  if (!a.answered) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (!buffer && toRead > 0) return Fail(ERROR_INVALID_PARAMETER);
  // readOffset never passes body.size(), so the subtraction cannot wrap. For example, a 3000-byte
  // body read with toRead 1024 yields 1024, 1024, 952 and then 0.
  const std::size_t n = std::min<std::size_t>(toRead, a.body.size() - a.readOffset);
  if (n > 0) std::memcpy(buffer, a.body.data() + a.readOffset, n);
  a.readOffset += n;
  *read = static_cast<DWORD>(n);
  return true;
}

bool InternetReadWholeBody(HINTERNET request, std::string* body) {
  if (!body) return Fail(ERROR_INVALID_PARAMETER);
  const HandlePtr r = FindHandle(request, Kind::kRequest);
  if (!r) return false;
  std::lock_guard lock(r->mutex);
  HandleAnswer& a = r->answer;
  if (!a.answered) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  // At offset 0 the whole body is moved without a copy; otherwise only the unread tail is copied.
  // Either way the body is then emptied and the offset reset, so later reads give 0 bytes.
  if (a.readOffset == 0) {
    *body = std::move(a.body);
  } else {
    body->assign(a.body, a.readOffset);
  }
  a.body.clear();
  a.readOffset = 0;
  return true;
}

bool InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
  if (!bufferLength) return Fail(ERROR_INVALID_PARAMETER);
  // The option is checked before the handle, so an unsupported option reports
  // ERROR_INTERNET_INVALID_OPTION even on a bad handle.
  if (option != INTERNET_OPTION_URL) return Fail(ERROR_INTERNET_INVALID_OPTION);
  const HandlePtr r = FindHandle(handle, Kind::kRequest);
  if (!r) return false;
  std::lock_guard lock(r->mutex);
  const HandleAnswer& a = r->answer;
  if (!a.answered) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  // The size needed counts the NUL, while the length reported on success leaves it out: a
  // 20-character URL needs 21 and reports 20.
  if (!buffer || *bufferLength < a.url.size() + 1) {
    *bufferLength = static_cast<DWORD>(a.url.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, a.url.c_str(), a.url.size() + 1);
  *bufferLength = static_cast<DWORD>(a.url.size());
  return true;
}

bool HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* index) {
  if (!bufferLength || index) return Fail(ERROR_INVALID_PARAMETER);
  const HandlePtr r = FindHandle(request, Kind::kRequest);
  if (!r) return false;
  std::lock_guard lock(r->mutex);
  const HandleAnswer& a = r->answer;
  if (!a.answered) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);

  // The low 16 bits pick the level and the rest are modifier flags. Only no modifier, or
  // FLAG_NUMBER with STATUS_CODE, is accepted.
  const DWORD level = infoLevel & 0xFFFF;
  const DWORD modifiers = infoLevel & ~static_cast<DWORD>(0xFFFF);
  std::string text;
  if (level == HTTP_QUERY_RAW_HEADERS_CRLF && modifiers == 0) {
    // Each stored line already ends in CR LF, so one more CR LF adds the empty line that closes
    // the block.
    text = a.headers + "\r\n";
  } else if (level == HTTP_QUERY_STATUS_CODE && (modifiers == 0 || modifiers == HTTP_QUERY_FLAG_NUMBER)) {
    const int code = StatusOfHeaders(a.headers);
    // A status of 0 means none could be read from the headers, and this is reported as a missing
    // header.
    if (code == 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    text = std::to_string(code);
    if (modifiers == HTTP_QUERY_FLAG_NUMBER) {
      // The number form has a fixed size of four bytes, with no NUL.
      if (!buffer || *bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      const DWORD status = static_cast<DWORD>(code);
      std::memcpy(buffer, &status, sizeof status);
      *bufferLength = sizeof status;
      return true;
    }
  } else {
    return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  // Text forms count the NUL in the size needed but not in the length reported: "200" needs 4 and
  // reports 3.
  if (!buffer || *bufferLength < text.size() + 1) {
    *bufferLength = static_cast<DWORD>(text.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size());
  return true;
}

// Only the registry entry goes here; a call still holding the handle keeps it alive until that
// call returns.
bool InternetCloseHandle(HINTERNET handle) { return UnregisterHandle(handle); }
