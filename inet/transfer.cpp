#include "inet/transfer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include <sys/socket.h>

#include "inet/addresses.h"
#include "inet/curl_options.h"
#include "inet/errors.h"
#include "runtime/cancel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Largest announced body that is reserved for in one piece.
constexpr std::uint64_t kMaxReserveBytes = 64 * 1024 * 1024;

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;

struct Transfer {
  CURL* easy = nullptr;
  const HandleSettings* r = nullptr;
  Clock::time_point lastActivity;
  bool connected = false;
  curl_off_t uploaded = 0;
  std::string headers;
  std::string body;
  // Body bytes of the final answer kept or handed to the sink so far.
  std::uint64_t bodyBytes = 0;
  // The sink asked to stop.
  bool sinkStopped = false;
  // The body cap was reached.
  bool tooLarge = false;
  // The low-speed floor counts from the end of the final answer's headers,
  // over windows that start at windowStart with windowBytes of body.
  bool bodyStarted = false;
  Clock::time_point windowStart;
  std::uint64_t windowBytes = 0;
  // Whether hops are judged by their address: INTERNET_FLAG_NO_INWARD_REDIRECT
  // on, and no proxy in between.
  bool judgeAddresses = false;
  // The address redirects are judged from: the first server's, until a
  // server outside answers. Empty before the first connection.
  std::string redirectFrom;
  bool redirectRefused = false;
  // The request went to a proxy (inet/proxy_route.h) rather than the server.
  bool viaProxy = false;
  // The first hop was refused as linked from outside (INTERNET_OPTION_LINKED_FROM).
  bool addressRefused = false;
  // Header bytes of the answer under way.
  std::size_t headerBytes = 0;
  bool headersTooLarge = false;
};

void StartBody(Transfer& t) {
  if (t.bodyStarted) return;
  t.bodyStarted = true;
  t.windowStart = Clock::now();
  t.windowBytes = t.bodyBytes;
}

// The answer whose headers just ended is the one whose body is kept: no
// interim 1xx, no redirect that is about to be followed.
bool IsFinalAnswer(const Transfer& t) {
  long status = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return true;
  if (status < 200) return false;
  const bool follows = (t.r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  char* location = nullptr;
  return !(follows && curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location);
}

// False when the announced body is over the cap.
bool AnnouncedBodyFits(Transfer& t) {
  curl_off_t announced = -1;
  if (t.r->maxBodyBytes == 0 ||
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced < 0) {
    return true;
  }
  t.tooLarge = static_cast<std::uint64_t>(announced) > t.r->maxBodyBytes;
  return !t.tooLarge;
}

size_t OnHeader(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  std::string_view line(data, size * count);
  t->lastActivity = Clock::now();
  // Each answer (an interim 1xx, a followed redirect) starts afresh, so only
  // the final one remains.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->headerBytes = 0;
  }
  t->headerBytes += line.size();
  if (t->headerBytes > kMaxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;  // stops the transfer
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) {
    t->headers.append(line);
    t->headers.append("\r\n");
  } else if (IsFinalAnswer(*t)) {
    // Returning less than given stops the transfer.
    if (!AnnouncedBodyFits(*t)) return 0;
    StartBody(*t);
  }
  return size * count;
}

// Room for n more bytes. Under a cap the buffer never grows past it, so a
// capped body never holds more than twice the cap, even while it moves.
void MakeRoom(Transfer& t, std::size_t n) {
  std::string& body = t.body;
  const std::size_t needed = body.size() + n;
  if (needed <= body.capacity()) return;
  curl_off_t announced = -1;
  if (body.empty() && curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0 && static_cast<std::uint64_t>(announced) <= kMaxReserveBytes) {
    // One allocation of the announced size instead of repeated doubling.
    body.reserve(std::max(needed, static_cast<std::size_t>(announced)));
    return;
  }
  std::size_t grown = std::max(needed, 2 * body.capacity());
  if (t.r->maxBodyBytes != 0) grown = std::min<std::uint64_t>(grown, t.r->maxBodyBytes);
  body.reserve(grown);
}

size_t OnBody(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  const std::size_t n = size * count;
  t->lastActivity = Clock::now();
  StartBody(*t);
  const std::uint64_t cap = t->r->maxBodyBytes;
  if (cap != 0 && t->bodyBytes + n > cap) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  t->bodyBytes += n;
  const InternetBodySink& sink = t->r->bodySink;
  if (sink.write) {
    long status = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (!sink.write(sink.context, static_cast<int>(status), data, static_cast<DWORD>(n))) {
      t->sinkStopped = true;
      return 0;
    }
    return n;
  }
  MakeRoom(*t, n);
  t->body.append(data, n);
  return n;
}

// Uploads count as activity for the receive time-out.
int OnProgress(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(transfer);
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->lastActivity = Clock::now();
  }
  return 0;
}

// Called before every connection of the transfer (each redirect hop, each
// address tried), with the address it goes to: a hop inward is refused here,
// before anything reaches it. The first hop is judged as a redirect from the
// server whose page linked to it, when there is one; every later hop as a
// redirect from the server the last one reached.
curl_socket_t OnOpenSocket(void* transfer, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(transfer);
  if (t->judgeAddresses && purpose == CURLSOCKTYPE_IPCXN) {
    const std::string to = AddressText(&address->addr);
    if (t->connected) {
      if (RedirectRefused(t->redirectFrom, to)) {
        t->redirectRefused = true;
        return CURL_SOCKET_BAD;
      }
    } else if (!t->r->linkedFrom.empty() && IsInwardAddress(to) &&
               RedirectRefused(FirstAddressOf(t->r->linkedFrom), to)) {
      t->addressRefused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called for every request of the transfer (each redirect hop) once its
// connection (TLS and proxy tunnel included) stands, before anything is
// sent on it: from here on the receive time-out counts, and the address it
// reached is what the next hop is judged from.
int OnConnected(void* transfer, char* serverAddress, char*, int, int) {
  auto* t = static_cast<Transfer*>(transfer);
  t->connected = true;
  t->lastActivity = Clock::now();
  if (!t->judgeAddresses || !serverAddress) return CURL_PREREQFUNC_OK;
  const std::string_view to(serverAddress);
  if (t->redirectFrom.empty() || !IsInwardAddress(to)) t->redirectFrom = to;
  return CURL_PREREQFUNC_OK;
}

#define SET(option, value)                                                           \
  do {                                                                               \
    if (curl_easy_setopt(easy.get(), option, value) != CURLE_OK) {                   \
      return ERROR_INTERNET_INTERNAL_ERROR;                                          \
    }                                                                                \
  } while (false)

DWORD SetCallbacks(const EasyPtr& easy, Transfer& t) {
  SET(CURLOPT_HEADERFUNCTION, OnHeader);
  SET(CURLOPT_HEADERDATA, &t);
  SET(CURLOPT_WRITEFUNCTION, OnBody);
  SET(CURLOPT_WRITEDATA, &t);
  SET(CURLOPT_NOPROGRESS, 0L);
  SET(CURLOPT_XFERINFOFUNCTION, OnProgress);
  SET(CURLOPT_XFERINFODATA, &t);
  SET(CURLOPT_PREREQFUNCTION, OnConnected);
  SET(CURLOPT_PREREQDATA, &t);
  SET(CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  SET(CURLOPT_OPENSOCKETDATA, &t);
  return ERROR_SUCCESS;
}

#undef SET

// While it lives, cancelling token (if any) and closing handle wake multi's
// wait. Its end waits out a wake-up already running.
class WakeSubscription {
 public:
  WakeSubscription(InternetHandle& handle, CancelToken* token, CURLM* multi) : handle_(handle), token_(token) {
    auto wake = [multi] { curl_multi_wakeup(multi); };
    handle_.SetWake(wake);
    if (token_) id_ = token_->OnCancel(wake);
  }
  ~WakeSubscription() {
    if (token_) token_->RemoveOnCancel(id_);
    handle_.SetWake(nullptr);
  }
  WakeSubscription(const WakeSubscription&) = delete;
  WakeSubscription& operator=(const WakeSubscription&) = delete;

 private:
  InternetHandle& handle_;
  CancelToken* token_;
  CancelToken::WakeId id_ = 0;
};

bool Cancelled(const InternetHandle& handle, const CancelToken* token) {
  return handle.closed.load(std::memory_order_acquire) || (token && token->IsCancelled());
}

// How long the wait may last before the low-speed floor must be looked at;
// ERROR_INTERNET_TIMEOUT when a window ended below it.
DWORD CheckLowSpeed(Transfer& t, Clock::time_point now, Clock::duration* wait) {
  const InternetLowSpeed floor = t.r->lowSpeed;
  if (floor.bytesPerSecond == 0 || !t.bodyStarted) return ERROR_SUCCESS;
  const auto window = std::chrono::milliseconds(std::max<DWORD>(floor.windowMs, 1));
  if (now >= t.windowStart + window) {
    const std::uint64_t needed = std::uint64_t{floor.bytesPerSecond} * static_cast<std::uint64_t>(window.count()) / 1000;
    if (t.bodyBytes - t.windowBytes < needed) return ERROR_INTERNET_TIMEOUT;
    t.windowStart = now;
    t.windowBytes = t.bodyBytes;
  }
  *wait = std::min<Clock::duration>(*wait, t.windowStart + window - now);
  return ERROR_SUCCESS;
}

// Drives t's easy handle in multi until it is done; ERROR_SUCCESS with
// *result set, or why the wait gave up.
DWORD Drive(InternetHandle& handle, CURLM* multi, Transfer& t, CURLcode* result) {
  const HandleSettings& r = *t.r;
  const auto receiveTimeout = std::chrono::milliseconds(r.receiveTimeoutMs);
  const auto start = Clock::now();
  const bool bounded = r.totalTimeoutMs != 0;
  const Clock::time_point deadline = start + std::chrono::milliseconds(r.totalTimeoutMs);
  t.lastActivity = start;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        *result = message->data.result;
        return ERROR_SUCCESS;
      }
    }
    if (Cancelled(handle, r.cancel)) return ERROR_INTERNET_OPERATION_CANCELLED;
    const auto now = Clock::now();
    auto wait = t.lastActivity + receiveTimeout - now;
    if (t.connected && wait <= Clock::duration::zero()) return ERROR_INTERNET_TIMEOUT;
    // Before the connection stands the connect time-out is libcurl's, which
    // bounds the wait itself.
    if (wait <= Clock::duration::zero()) wait = receiveTimeout;
    if (bounded) {
      if (now >= deadline) return ERROR_INTERNET_TIMEOUT;
      wait = std::min<Clock::duration>(wait, deadline - now);
    }
    if (const DWORD error = CheckLowSpeed(t, now, &wait); error != ERROR_SUCCESS) return error;
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    const int timeoutMs = static_cast<int>(std::min<decltype(waitMs)>(waitMs, std::numeric_limits<int>::max()));
    if (curl_multi_poll(multi, nullptr, 0, timeoutMs, nullptr) != CURLM_OK) {
      return ERROR_INTERNET_INTERNAL_ERROR;
    }
  }
}

// The multi handle of the calling thread, kept for the thread's life: it
// holds the parsed CA store, so the next HTTPS request does not load and
// parse the CA bundle again.
// Null when libcurl has none to give.
CURLM* ThreadMulti() {
  thread_local MultiPtr multi{curl_multi_init()};
  return multi.get();
}

// The proxy's part in a transfer that libcurl ended with code; ERROR_SUCCESS
// when the proxy did its part and the failure lies beyond it.
DWORD ErrorOfProxy(const Transfer& t, CURLcode code) {
  long connectAnswer = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connectAnswer) != CURLE_OK) connectAnswer = 0;
  // Only the proxy answers a CONNECT; some say 401 to a wrong password.
  if (connectAnswer == 407 || connectAnswer == 401) return ERROR_INTERNET_PROXY_AUTH_REQUIRED;
  if (connectAnswer >= 300) return ERROR_INTERNET_PROXY_REFUSED;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_PROXY_SERVER_UNREACHABLE;
    case CURLE_OPERATION_TIMEDOUT: {
      // Timed out before a connection to the proxy stood: it is not there.
      curl_off_t connectTime = 0;
      if (curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime == 0) {
        return ERROR_INTERNET_PROXY_SERVER_UNREACHABLE;
      }
      return ERROR_SUCCESS;
    }
    case CURLE_PROXY: {
      long why = CURLPX_OK;
      if (curl_easy_getinfo(t.easy, CURLINFO_PROXY_ERROR, &why) != CURLE_OK) why = CURLPX_OK;
      switch (why) {
        case CURLPX_NO_AUTH:
        case CURLPX_USER_REJECTED:
        case CURLPX_SEND_AUTH:
        case CURLPX_RECV_AUTH:
        case CURLPX_LONG_USER:
        case CURLPX_LONG_PASSWD:
          return ERROR_INTERNET_PROXY_AUTH_REQUIRED;
        default:
          return ERROR_INTERNET_PROXY_REFUSED;
      }
    }
    default:
      return ERROR_SUCCESS;
  }
}

// The layer's error for a transfer that libcurl ended with code.
DWORD ErrorOfTransfer(const Transfer& t, CURLcode code) {
  if (t.tooLarge) return ERROR_INTERNET_BODY_TOO_LARGE;
  if (t.redirectRefused) return ERROR_INTERNET_REDIRECT_REFUSED;
  if (t.addressRefused) return ERROR_INTERNET_ADDRESS_REFUSED;
  // libcurl gives up on a single header line past its own limit (100 KiB)
  // as if out of memory; before any body, that is what it is.
  if (t.headersTooLarge || (code == CURLE_OUT_OF_MEMORY && !t.bodyStarted)) return ERROR_INTERNET_HEADERS_TOO_LARGE;
  if (t.viaProxy) {
    if (const DWORD error = ErrorOfProxy(t, code); error != ERROR_SUCCESS) return error;
  }
  long redirects = 0;
  if (code == CURLE_UNSUPPORTED_PROTOCOL && curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
      redirects > 0) {
    return ERROR_INTERNET_REDIRECT_REFUSED;
  }
  return ErrorOfCurl(code, t.easy);
}

}  // namespace

DWORD PerformRequest(InternetHandle& handle, std::string_view headerBlock, std::string_view body) {
  const HandleSettings& r = handle.settings;
  if (Cancelled(handle, r.cancel)) return ERROR_INTERNET_OPERATION_CANCELLED;

  EasyPtr easy{curl_easy_init()};
  if (!easy) return ERROR_INTERNET_INTERNAL_ERROR;
  EasyStrings strings;
  if (const DWORD error = SetRequestOptions(easy.get(), r, headerBlock, body, strings); error != ERROR_SUCCESS) {
    return error;
  }
  Transfer t;
  t.easy = easy.get();
  t.r = &r;
  t.viaProxy = !strings.proxy.empty();
  t.judgeAddresses = (r.flags & INTERNET_FLAG_NO_INWARD_REDIRECT) != 0 && strings.proxy.empty();
  if (const DWORD error = SetCallbacks(easy, t); error != ERROR_SUCCESS) return error;

  // A multi handle instead of curl_easy_perform: its wait can be woken, so a
  // cancel and a close end the transfer at once.
  CURLM* multi = ThreadMulti();
  if (!multi) return ERROR_INTERNET_INTERNAL_ERROR;
  if (curl_multi_add_handle(multi, easy.get()) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
  CURLcode result = CURLE_OK;
  DWORD error = ERROR_SUCCESS;
  {
    WakeSubscription subscription(handle, r.cancel, multi);
    error = Drive(handle, multi, t, &result);
  }
  if (curl_multi_remove_handle(multi, easy.get()) != CURLM_OK && error == ERROR_SUCCESS) {
    error = ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (error != ERROR_SUCCESS) return error;
  // A sink that has seen enough ends the transfer as a reader that stops
  // reading would: the answer came.
  if (result != CURLE_OK && !t.sinkStopped) return ErrorOfTransfer(t, result);
  if (!t.headers.starts_with("HTTP/")) return ERROR_HTTP_INVALID_SERVER_RESPONSE;

  char* url = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) handle.answer.url = url;
  handle.answer.headers = std::move(t.headers);
  handle.answer.body = std::move(t.body);
  handle.answer.answered = true;
  return ERROR_SUCCESS;
}
