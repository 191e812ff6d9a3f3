#include "inet/transfer.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "inet/abort.h"
#include "inet/curl_options.h"
#include "inet/errors.h"
#include "runtime/cancel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Without an abort descriptor to wake it, the wait looks at the switch this often.
constexpr std::chrono::milliseconds kAbortPoll{50};
// Largest announced body that is reserved for in one piece.
constexpr curl_off_t kMaxReserveBytes = 64 * 1024 * 1024;

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;

struct Transfer {
  CURL* easy = nullptr;
  Clock::time_point lastActivity;
  bool connected = false;
  curl_off_t uploaded = 0;
  std::string headers;
  std::string body;
};

size_t OnHeader(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  std::string_view line(data, size * count);
  t->lastActivity = Clock::now();
  // Each answer (an interim 1xx, a followed redirect) starts afresh, so only
  // the final one remains.
  if (line.starts_with("HTTP/")) t->headers.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) {
    t->headers.append(line);
    t->headers.append("\r\n");
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  t->lastActivity = Clock::now();
  if (t->body.empty()) {
    // One allocation of the announced size instead of repeated doubling.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
        announced <= kMaxReserveBytes) {
      t->body.reserve(static_cast<std::size_t>(announced));
    }
  }
  t->body.append(data, size * count);
  return size * count;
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

// Called once the connection (TLS and proxy tunnel included) stands: from
// here on the receive time-out counts.
int OnConnected(void* transfer, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(transfer);
  t->connected = true;
  t->lastActivity = Clock::now();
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
  return InternetAbortRequested() || handle.closed.load(std::memory_order_acquire) ||
         (token && token->IsCancelled());
}

// Drives t's easy handle in multi until it is done; ERROR_SUCCESS with
// *result set, or why the wait gave up.
DWORD Drive(InternetHandle& handle, const HandleSettings& r, CURLM* multi, Transfer& t, CURLcode* result) {
  const int abortFd = InternetAbortWakeFd();
  curl_waitfd abortWait{abortFd, CURL_WAIT_POLLIN, 0};
  const auto receiveTimeout = std::chrono::milliseconds(r.receiveTimeoutMs);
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
    if (abortFd < 0) wait = std::min<Clock::duration>(wait, kAbortPoll);
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    const int timeoutMs = static_cast<int>(std::min<decltype(waitMs)>(waitMs, std::numeric_limits<int>::max()));
    if (curl_multi_poll(multi, abortFd < 0 ? nullptr : &abortWait, abortFd < 0 ? 0 : 1, timeoutMs, nullptr) !=
        CURLM_OK) {
      return ERROR_INTERNET_INTERNAL_ERROR;
    }
  }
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
  if (const DWORD error = SetCallbacks(easy, t); error != ERROR_SUCCESS) return error;

  // A multi handle of our own instead of curl_easy_perform: its wait can be
  // woken, so a cancel, the abort switch and a close end the transfer at once.
  MultiPtr multi{curl_multi_init()};
  if (!multi) return ERROR_INTERNET_INTERNAL_ERROR;
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
  CURLcode result = CURLE_OK;
  DWORD error = ERROR_SUCCESS;
  {
    WakeSubscription subscription(handle, r.cancel, multi.get());
    error = Drive(handle, r, multi.get(), t, &result);
  }
  if (curl_multi_remove_handle(multi.get(), easy.get()) != CURLM_OK && error == ERROR_SUCCESS) {
    error = ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (error != ERROR_SUCCESS) return error;
  if (result != CURLE_OK) return ErrorOfCurl(result, easy.get());
  if (!t.headers.starts_with("HTTP/")) return ERROR_HTTP_INVALID_SERVER_RESPONSE;

  handle.answer.headers = std::move(t.headers);
  handle.answer.body = std::move(t.body);
  handle.answer.answered = true;
  return ERROR_SUCCESS;
}
