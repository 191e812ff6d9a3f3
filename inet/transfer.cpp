#include "inet/transfer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "inet/addresses.h"
#include "inet/curl_options.h"
#include "inet/errors.h"
#include "inet/request_target.h"
#include "inet/web_address.h"
#include "runtime/cancel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Largest announced body that is reserved for in one piece.
constexpr std::uint64_t kMaxReserveBytes = 64 * 1024 * 1024;
// Redirects followed for one send.
constexpr int kMaxRedirects = 10;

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
  // INTERNET_FLAG_NO_INWARD_REDIRECT: no hop may lead inside the user's
  // network while the server it is judged from is outside.
  bool guarded = false;
  // Whether the server hops are judged from is inside: the page that linked
  // to the request (or the caller's own choice of server), until a server
  // outside answers. Unknown until a hop leads inward: the linking page's
  // name is looked up only then.
  std::optional<bool> fromInward;
  // The request went to a proxy (inet/proxy_route.h) rather than the server;
  // an https:// one: tlsProxy.
  bool viaProxy = false;
  bool tlsProxy = false;
  // The hop's connection was refused as leading inward.
  bool addressRefused = false;
  // The address the hop's connection reached; the proxy's through one.
  std::string reached;
  // The Location of the answer under way, as sent; "" for none.
  std::string location;
  // The Location of a redirect answer the transfer follows; "" for none.
  std::string redirectTo;
  // Why the last socket could not be made (errno); 0 when it could.
  int socketError = 0;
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

// Whether the answer whose headers just ended, with status, is a redirect
// the transfer follows: the statuses browsers follow, with a Location.
bool FollowsRedirect(const Transfer& t, long status) {
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirect && !t.location.empty() && (t.r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
}

// The value of line when it is a Location header line; nullopt otherwise.
std::optional<std::string_view> LocationOf(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (line.size() < kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0) return std::nullopt;
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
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
    t->location.clear();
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
    // The first Location counts, as it does for libcurl.
    if (const auto location = LocationOf(line); location && t->location.empty()) t->location = *location;
  } else {
    long status = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 200;
    if (status < 200) return size * count;  // an interim answer; the real one follows
    // A redirect's body is nobody's: the transfer stops here and the next
    // hop is judged before it is sent. Returning less than given stops it.
    if (FollowsRedirect(*t, status)) {
      t->redirectTo = t->location;
      return 0;
    }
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

// Whether the server t's hops are judged from lies inside.
bool FromInward(Transfer& t) {
  if (!t.fromInward) t.fromInward = IsInwardHost(t.r->linkedFrom, true);
  return *t.fromInward;
}

// Called before every connection of a hop (each address tried), with the
// address it goes to: directly, a hop judged from a server outside is refused
// here when the address its name gave lies inside, before anything reaches
// it (a check on the name alone could not see a lookup that answers
// differently the second time). Through a proxy the address is the proxy's.
curl_socket_t OnOpenSocket(void* transfer, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(transfer);
  if (t->guarded && !t->viaProxy && purpose == CURLSOCKTYPE_IPCXN && IsInwardAddress(AddressText(&address->addr)) &&
      !FromInward(*t)) {
    t->addressRefused = true;
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  t->socketError = fd == CURL_SOCKET_BAD ? errno : 0;
  return fd;
}

// Called for every hop once its connection (TLS and proxy tunnel included)
// stands, before anything is sent on it: from here on the receive time-out
// counts.
int OnConnected(void* transfer, char* serverAddress, char*, int, int) {
  auto* t = static_cast<Transfer*>(transfer);
  t->connected = true;
  t->lastActivity = Clock::now();
  t->reached = serverAddress ? serverAddress : "";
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
// *result set, or why the wait gave up. The total time-out counts from
// start, the send's start, over every hop.
DWORD Drive(InternetHandle& handle, CURLM* multi, Transfer& t, Clock::time_point start, CURLcode* result) {
  const HandleSettings& r = *t.r;
  const auto receiveTimeout = std::chrono::milliseconds(r.receiveTimeoutMs);
  const bool bounded = r.totalTimeoutMs != 0;
  const Clock::time_point deadline = start + std::chrono::milliseconds(r.totalTimeoutMs);
  t.lastActivity = Clock::now();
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

// The layer's error for a transfer that libcurl ended with code.
DWORD ErrorOfTransfer(const Transfer& t, CURLcode code) {
  if (t.tooLarge) return ERROR_INTERNET_BODY_TOO_LARGE;
  if (t.addressRefused) return ERROR_INTERNET_ADDRESS_REFUSED;
  if (t.socketError == EMFILE || t.socketError == ENFILE) return ERROR_INTERNET_OUT_OF_HANDLES;
  // libcurl gives up on a single header line past its own limit (100 KiB)
  // as if out of memory; before any body, that is what it is.
  if (t.headersTooLarge || (code == CURLE_OUT_OF_MEMORY && !t.bodyStarted)) return ERROR_INTERNET_HEADERS_TOO_LARGE;
  if (t.viaProxy) {
    if (const DWORD error = ErrorOfProxy(t.easy, code, t.tlsProxy); error != ERROR_SUCCESS) return error;
  }
  return ErrorOfCurl(code, t.easy);
}

// One hop: t's easy handle, set up for it, run to its end in multi.
// ERROR_SUCCESS when the hop got an answer (or the redirect it stopped at),
// else why not.
DWORD RunHop(InternetHandle& handle, CURLM* multi, Transfer& t, Clock::time_point start) {
  t.connected = false;
  t.addressRefused = false;
  t.socketError = 0;
  t.reached.clear();
  t.redirectTo.clear();
  if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
  CURLcode result = CURLE_OK;
  DWORD error = ERROR_SUCCESS;
  {
    WakeSubscription subscription(handle, t.r->cancel, multi);
    error = Drive(handle, multi, t, start, &result);
  }
  if (curl_multi_remove_handle(multi, t.easy) != CURLM_OK && error == ERROR_SUCCESS) {
    error = ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (error != ERROR_SUCCESS) return error;
  // A sink that has seen enough ends the transfer as a reader that stops
  // reading would: the answer came. So does a redirect the transfer follows.
  if (result != CURLE_OK && !t.sinkStopped && t.redirectTo.empty()) return ErrorOfTransfer(t, result);
  if (!t.headers.starts_with("HTTP/")) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  return ERROR_SUCCESS;
}

// The URL a hop to address is sent with: its target encoded as a request
// target is, no user information.
std::string HopUrl(const WebAddress& address) {
  return address.scheme + "://" + address.host + ":" + std::to_string(address.port) +
         EncodeRequestTarget(address.target);
}

bool SameServer(const WebAddress& a, const WebAddress& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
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
  t.tlsProxy = strings.proxy.size() >= 8 && strncasecmp(strings.proxy.c_str(), "https://", 8) == 0;
  t.guarded = (r.flags & INTERNET_FLAG_NO_INWARD_REDIRECT) != 0;
  // A request linked from a page is judged from that page's server; one
  // the caller chose itself has its first hop taken as given.
  if (r.linkedFrom.empty()) t.fromInward = true;
  if (const DWORD error = SetCallbacks(easy, t); error != ERROR_SUCCESS) return error;

  // A multi handle instead of curl_easy_perform: its wait can be woken, so a
  // cancel and a close end the transfer at once.
  CURLM* multi = ThreadMulti();
  if (!multi) return ERROR_INTERNET_INTERNAL_ERROR;
  const auto start = Clock::now();
  const std::optional<WebAddress> parsed = ParseWebAddress(strings.url);
  if (!parsed) return ERROR_INTERNET_INVALID_URL;
  const WebAddress first = *parsed;
  WebAddress hop = first;
  std::string url = strings.url;
  for (int redirects = 0;; ++redirects) {
    // Judged on the URL before any connection for it: through a proxy the
    // connection is the proxy's, and an HTTPS hop's CONNECT already has the
    // proxy reach the host. A name is looked up here only then; directly,
    // the connection's own address is judged as well (OnOpenSocket).
    const bool judged = t.guarded && !t.fromInward.value_or(false);
    if (judged && IsInwardHost(hop.host, t.viaProxy) && !FromInward(t)) return ERROR_INTERNET_ADDRESS_REFUSED;
    if (curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()) != CURLE_OK) return ERROR_INTERNET_INTERNAL_ERROR;
    if (const DWORD error = RunHop(handle, multi, t, start); error != ERROR_SUCCESS) return error;
    if (t.redirectTo.empty()) break;

    if (redirects == kMaxRedirects) return ERROR_HTTP_REDIRECT_FAILED;
    const std::optional<WebAddress> location = ParseWebAddress(t.redirectTo, url);
    if (!location || (location->scheme != "http" && location->scheme != "https")) {
      return ERROR_INTERNET_REDIRECT_REFUSED;
    }
    const WebAddress next = *location;
    if (t.guarded && FromInward(t)) {
      t.fromInward = t.viaProxy ? IsInwardHost(hop.host, true) : IsInwardAddress(t.reached);
    }
    long status = 0;
    if (curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      return ERROR_INTERNET_INTERNAL_ERROR;
    }
    if (const DWORD error = SetRedirectedVerb(easy.get(), r, status); error != ERROR_SUCCESS) return error;
    // The caller's cookie and credentials were meant for the server it named.
    if (SameServer(hop, first) != SameServer(next, first)) {
      const std::string block = SameServer(next, first) ? std::string(headerBlock) : WithoutCredentialLines(headerBlock);
      if (const DWORD error = SetHeaderLines(easy.get(), r, block, strings); error != ERROR_SUCCESS) return error;
    }
    hop = next;
    url = HopUrl(hop);
  }

  char* effective = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    handle.answer.url = effective;
  }
  handle.answer.headers = std::move(t.headers);
  handle.answer.body = std::move(t.body);
  handle.answer.answered = true;
  return ERROR_SUCCESS;
}
