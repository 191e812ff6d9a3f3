#include "inet/inet.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inet/abort.h"
#include "inet/request_target.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kDefaultTimeoutMs = 60000;
constexpr long kMaxRedirects = 10;
// How long the transfer loop waits for socket activity before it looks at
// the abort switch and the receive time-out again.
constexpr int kPollMs = 50;
// OpenSSL's verify code for an error it has no better name for.
constexpr long kVerifyCatchAll = 1;
// Largest announced body that is reserved for in one piece.
constexpr curl_off_t kMaxReserveBytes = 64 * 1024 * 1024;

thread_local DWORD lastError = ERROR_SUCCESS;

bool Fail(DWORD error) {
  lastError = error;
  return false;
}

// ---------------------------------------------------------------------------
// libcurl owners.

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SharePtr = std::unique_ptr<CURLSH, ShareCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// What every request of the process shares: libcurl's global state and the
// cookie store, which transfers on several threads may touch at once.
struct CurlProcess {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  SharePtr cookieStore;
};

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* process) {
  static_cast<CurlProcess*>(process)->locks[data].lock();
}
void UnlockShared(CURL*, curl_lock_data data, void* process) {
  static_cast<CurlProcess*>(process)->locks[data].unlock();
}

// The process state, set up by the first caller on any thread. Its cookie
// store is null when libcurl could not be set up.
CurlProcess& Process() {
  static CurlProcess process;
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    SharePtr share{curl_share_init()};
    if (!share) return;
    // Cookies only: connections, DNS and TLS sessions stay per request.
    if (curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) return;
    // libcurl takes these locks around every use of the store.
    if (curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, LockShared) != CURLSHE_OK) return;
    if (curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, UnlockShared) != CURLSHE_OK) return;
    if (curl_share_setopt(share.get(), CURLSHOPT_USERDATA, &process) != CURLSHE_OK) return;
    process.cookieStore = std::move(share);
  });
  return process;
}

std::atomic<DWORD> defaultConnectTimeoutMs{kDefaultTimeoutMs};
std::atomic<DWORD> defaultReceiveTimeoutMs{kDefaultTimeoutMs};

}  // namespace

// ---------------------------------------------------------------------------
// Handles.

struct InternetHandle {
  enum class Kind { kSession, kConnection, kRequest };
  Kind kind = Kind::kSession;

  // Session settings, copied into every child.
  std::string agent;
  bool useProxy = false;
  std::string proxyList;
  std::string proxyBypass;
  DWORD connectTimeoutMs = kDefaultTimeoutMs;
  DWORD receiveTimeoutMs = kDefaultTimeoutMs;

  // Connection.
  std::string host;
  INTERNET_PORT port = 0;

  // Request.
  std::string verb;
  std::string target;  // already encoded
  std::string referrer;
  std::string accept;
  bool http10 = false;
  DWORD flags = 0;
  DWORD securityFlags = 0;

  // The answer of the last send.
  bool answered = false;
  std::string headers;  // lines of the latest status line on, each ended by CR LF
  std::string body;
  std::size_t readOffset = 0;
};

namespace {

using Kind = InternetHandle::Kind;

// Live handles. The registry owns them; a HINTERNET is only a key, so a
// stale or foreign pointer is refused instead of dereferenced.
struct Registry {
  std::mutex mutex;
  std::unordered_map<InternetHandle*, std::unique_ptr<InternetHandle>> handles;
};
Registry& Handles() {
  static Registry registry;
  return registry;
}

HINTERNET Register(std::unique_ptr<InternetHandle> handle) {
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  InternetHandle* key = handle.get();
  r.handles.emplace(key, std::move(handle));
  return key;
}

// The live handle h, of kind k when one is named; else null with the last
// error set.
InternetHandle* Find(HINTERNET h, std::optional<Kind> k = std::nullopt) {
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  auto it = r.handles.find(h);
  if (it == r.handles.end()) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (k && it->second->kind != *k) {
    lastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
    return nullptr;
  }
  return it->second.get();
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ';' || c == ','; }

std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> items;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSeparator(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !IsSeparator(list[j])) ++j;
    if (j > i) items.push_back(list.substr(i, j - i));
    i = j;
  }
  return items;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The proxy of the list that serves scheme ("http" or "https"); "" for none.
// An entry for the scheme wins over a general one.
std::string ProxyFor(std::string_view list, std::string_view scheme) {
  std::string general;
  for (std::string_view item : SplitList(list)) {
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (general.empty()) general = item;
    } else if (EqualsIgnoreCase(item.substr(0, eq), scheme)) {
      return std::string(item.substr(eq + 1));
    }
  }
  return general;
}

// A host name or IPv4 address; anything else would change the meaning of
// the URL built from it.
bool IsPlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Certificate problems the caller chose to ignore.

int IgnoreFlagsIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsIgnored(int error, DWORD ignore) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ignore & SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return ignore & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ignore & SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    case X509_V_ERR_INVALID_PURPOSE:
      return ignore & SECURITY_FLAG_IGNORE_WRONG_USAGE;
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return ignore & SECURITY_FLAG_IGNORE_WEAK_SIGNATURE;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CERT_REVOKED:
      return ignore & SECURITY_FLAG_IGNORE_REVOCATION;
    default:
      return false;
  }
}

int VerifyCertificate(int preverified, X509_STORE_CTX* store) {
  if (preverified) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return 0;
  const auto* ignore = static_cast<const DWORD*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), IgnoreFlagsIndex()));
  if (!ignore || !IsIgnored(X509_STORE_CTX_get_error(store), *ignore)) return 0;
  // Clearing the error keeps it out of the handshake's final verify result,
  // which libcurl checks on its own.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

CURLcode PrepareTls(CURL*, void* sslContext, void* ignoreFlags) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  if (IgnoreFlagsIndex() < 0 || !SSL_CTX_set_ex_data(context, IgnoreFlagsIndex(), ignoreFlags)) {
    return CURLE_SSL_CERTPROBLEM;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCertificate);
  return CURLE_OK;
}

// ---------------------------------------------------------------------------
// One transfer.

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

int OnProgress(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(transfer);
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->lastActivity = Clock::now();
  }
  return InternetAbortRequested() ? 1 : 0;
}

// Called once the connection (TLS and proxy tunnel included) stands: from
// here on the receive time-out counts.
int OnConnected(void* transfer, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(transfer);
  t->connected = true;
  t->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

DWORD ErrorOf(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = X509_V_OK;
      if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK) verify = -1;
      // A sound chain with a refused certificate: the name was wrong (libcurl's
      // own name check leaves OpenSSL's catch-all code 1 behind).
      if (verify == X509_V_OK || verify == kVerifyCatchAll || verify == X509_V_ERR_HOSTNAME_MISMATCH ||
          verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      }
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID) {
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      }
      return ERROR_INTERNET_INVALID_CA;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_SECURE_FAILURE;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Adds the caller's header lines to list, and notes which of the headers
// libcurl would add on its own are already there. Lines are cut at CR and at
// LF alike, so no line can smuggle a second header or a second request.
struct HeaderLines {
  bool userAgent = false;
  bool accept = false;
  bool contentType = false;
  bool referer = false;
};

bool AppendLine(SlistPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

bool AddHeaderBlock(std::string_view block, SlistPtr& list, HeaderLines& seen) {
  std::size_t i = 0;
  while (i < block.size()) {
    std::size_t end = block.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(i, end - i);
    i = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;  // not a header line
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (EqualsIgnoreCase(name, "User-Agent")) seen.userAgent = true;
    if (EqualsIgnoreCase(name, "Accept")) seen.accept = true;
    if (EqualsIgnoreCase(name, "Content-Type")) seen.contentType = true;
    if (EqualsIgnoreCase(name, "Referer")) seen.referer = true;
    std::string_view value = line.substr(colon + 1);
    const bool blank = value.find_first_not_of(" \t") == std::string_view::npos;
    // libcurl reads "Name:" as "drop Name"; "Name;" is its way to send it empty.
    std::string item = blank ? std::string(name) + ";" : std::string(line);
    if (!AppendLine(list, item)) return false;
  }
  return true;
}

#define SET(option, value)                                                           \
  do {                                                                               \
    if (curl_easy_setopt(easy.get(), option, value) != CURLE_OK) {                   \
      return ERROR_INTERNET_INTERNAL_ERROR;                                          \
    }                                                                                \
  } while (false)

// Runs the request r once; ERROR_SUCCESS with r's answer filled in, or the
// error. Nothing of a failed transfer is kept.
DWORD Perform(InternetHandle& r, std::string_view headerBlock, std::string_view body) {
  CurlProcess& process = Process();
  if (!process.cookieStore) return ERROR_INTERNET_INTERNAL_ERROR;
  if (!IsPlainHost(r.host)) return ERROR_INTERNET_NAME_NOT_RESOLVED;

  const bool secure = (r.flags & INTERNET_FLAG_SECURE) != 0;
  const std::string scheme = secure ? "https" : "http";
  const INTERNET_PORT port = r.port != INTERNET_INVALID_PORT_NUMBER ? r.port : (secure ? 443 : 80);
  const std::string url = scheme + "://" + r.host + ":" + std::to_string(port) + r.target;

  EasyPtr easy{curl_easy_init()};
  if (!easy) return ERROR_INTERNET_INTERNAL_ERROR;
  Transfer t;
  t.easy = easy.get();

  SET(CURLOPT_URL, url.c_str());
  // The target was encoded by us; "/../" and friends go out as written.
  SET(CURLOPT_PATH_AS_IS, 1L);
  SET(CURLOPT_PROTOCOLS_STR, "http,https");
  SET(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Worker threads: no signals for DNS time-outs.
  SET(CURLOPT_NOSIGNAL, 1L);
  SET(CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // The receive time-out is ours (see the loop below); connecting is libcurl's.
  SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeoutMs));

  const bool follow = (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
  SET(CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  SET(CURLOPT_MAXREDIRS, kMaxRedirects);

  // Proxy: an explicit "" keeps libcurl from reading proxy variables of the
  // environment, so a direct session is always direct.
  const std::string proxy = r.useProxy ? ProxyFor(r.proxyList, scheme) : std::string();
  SET(CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty()) {
    // The proxy's port when the entry names none.
    SET(CURLOPT_PROXYPORT, 80L);
    SET(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // The tunnel's "200 Connection established" is not the server's answer.
    SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  std::string bypass;
  for (std::string_view host : SplitList(r.proxyBypass)) {
    if (!bypass.empty()) bypass += ',';
    bypass += host;
  }
  SET(CURLOPT_NOPROXY, bypass.c_str());

  // Headers: the caller's lines as given, minus the ones libcurl would add
  // of its own accord.
  SlistPtr headerList;
  HeaderLines seen;
  if (!AddHeaderBlock(headerBlock, headerList, seen)) return ERROR_INTERNET_INTERNAL_ERROR;
  if (!seen.accept) {
    const std::string accept = r.accept.empty() ? "Accept:" : "Accept: " + r.accept;
    if (!AppendLine(headerList, accept)) return ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (!seen.contentType && !AppendLine(headerList, "Content-Type:")) return ERROR_INTERNET_INTERNAL_ERROR;
  if (!AppendLine(headerList, "Expect:")) return ERROR_INTERNET_INTERNAL_ERROR;
  SET(CURLOPT_HTTPHEADER, headerList.get());
  if (!seen.userAgent && !r.agent.empty()) SET(CURLOPT_USERAGENT, r.agent.c_str());
  if (!seen.referer && !r.referrer.empty()) SET(CURLOPT_REFERER, r.referrer.c_str());

  // Cookies: the shared store, unless the request keeps out of it.
  if ((r.flags & INTERNET_FLAG_NO_COOKIES) == 0) {
    SET(CURLOPT_SHARE, process.cookieStore.get());
    // "" switches the cookie engine on without reading a file.
    SET(CURLOPT_COOKIEFILE, "");
  }

  // Verb and body.
  const std::string& verb = r.verb;
  if (verb == "HEAD") {
    SET(CURLOPT_NOBODY, 1L);
  } else if (verb == "GET" && body.empty()) {
    SET(CURLOPT_HTTPGET, 1L);
  } else {
    if (!body.empty() || verb == "POST" || verb == "PUT") {
      // Sets POST with this exact body (Content-Length: 0 when empty).
      SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // Never null: a null body would make libcurl read it from a callback.
      SET(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    }
    if (verb != "POST") SET(CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  // Certificates: verified against the system's CA store unless the caller
  // set ignore bits.
  SET(CURLOPT_SSL_VERIFYPEER, 1L);
  SET(CURLOPT_SSL_VERIFYHOST, (r.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  constexpr DWORD kChainBits = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                               SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_WEAK_SIGNATURE |
                               SECURITY_FLAG_IGNORE_REVOCATION;
  if (r.securityFlags & kChainBits) {
    SET(CURLOPT_SSL_CTX_FUNCTION, PrepareTls);
    SET(CURLOPT_SSL_CTX_DATA, &r.securityFlags);
  }

  // Callbacks.
  SET(CURLOPT_HEADERFUNCTION, OnHeader);
  SET(CURLOPT_HEADERDATA, &t);
  SET(CURLOPT_WRITEFUNCTION, OnBody);
  SET(CURLOPT_WRITEDATA, &t);
  // Progress calls let the abort switch stop a transfer from inside libcurl.
  SET(CURLOPT_NOPROGRESS, 0L);
  SET(CURLOPT_XFERINFOFUNCTION, OnProgress);
  SET(CURLOPT_XFERINFODATA, &t);
  SET(CURLOPT_PREREQFUNCTION, OnConnected);
  SET(CURLOPT_PREREQDATA, &t);

  // A multi handle of our own instead of curl_easy_perform: its wait can be
  // cut short, so the abort switch and the receive time-out are looked at
  // every kPollMs however quiet the socket is.
  MultiPtr multi{curl_multi_init()};
  if (!multi) return ERROR_INTERNET_INTERNAL_ERROR;
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;

  t.lastActivity = Clock::now();
  const auto receiveTimeout = std::chrono::milliseconds(r.receiveTimeoutMs);
  DWORD error = ERROR_SUCCESS;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      error = ERROR_INTERNET_INTERNAL_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (InternetAbortRequested()) {
      error = ERROR_INTERNET_OPERATION_CANCELLED;
      break;
    }
    if (t.connected && Clock::now() - t.lastActivity > receiveTimeout) {
      error = ERROR_INTERNET_TIMEOUT;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      error = ERROR_INTERNET_INTERNAL_ERROR;
      break;
    }
  }
  if (curl_multi_remove_handle(multi.get(), easy.get()) != CURLM_OK && error == ERROR_SUCCESS) {
    error = ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (error != ERROR_SUCCESS) return error;
  if (result != CURLE_OK) return ErrorOf(result, easy.get());
  if (!t.headers.starts_with("HTTP/")) return ERROR_HTTP_INVALID_SERVER_RESPONSE;

  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  r.answered = true;
  return ERROR_SUCCESS;
}

#undef SET

bool ReadTimeout(void* buffer, DWORD length, DWORD* out) {
  if (!buffer || length != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
  std::memcpy(out, buffer, sizeof(DWORD));
  if (*out == 0) *out = kDefaultTimeoutMs;
  return true;
}

}  // namespace

DWORD GetLastError() { return lastError; }

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD /*flags*/) {
  if (accessType != INTERNET_OPEN_TYPE_DIRECT && accessType != INTERNET_OPEN_TYPE_PRECONFIG &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!Process().cookieStore) {
    Fail(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  auto session = std::make_unique<InternetHandle>();
  session->kind = Kind::kSession;
  session->agent = agent ? agent : "";
  session->useProxy = accessType == INTERNET_OPEN_TYPE_PROXY;
  if (session->useProxy) {
    session->proxyList = proxy;
    session->proxyBypass = proxyBypass ? proxyBypass : "";
  }
  session->connectTimeoutMs = defaultConnectTimeoutMs.load();
  session->receiveTimeoutMs = defaultReceiveTimeoutMs.load();
  return Register(std::move(session));
}

HINTERNET InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port,
                           const char* userName, const char* password, DWORD service,
                           DWORD /*flags*/, DWORD_PTR /*context*/) {
  const InternetHandle* s = Find(session, Kind::kSession);
  if (!s) return nullptr;
  if (service != INTERNET_SERVICE_HTTP || !serverName || !*serverName || userName || password) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_unique<InternetHandle>(*s);
  connection->kind = Kind::kConnection;
  connection->host = serverName;
  connection->port = port;
  return Register(std::move(connection));
}

HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* objectName,
                           const char* version, const char* referrer, const char** acceptTypes,
                           DWORD flags, DWORD_PTR /*context*/) {
  const InternetHandle* c = Find(connection, Kind::kConnection);
  if (!c) return nullptr;
  auto request = std::make_unique<InternetHandle>(*c);
  request->kind = Kind::kRequest;
  request->verb = verb && *verb ? verb : "GET";
  std::string target = objectName ? objectName : "";
  if (!target.starts_with('/')) target.insert(0, 1, '/');
  request->target = EncodeRequestTarget(target);
  request->http10 = version && std::strcmp(version, "HTTP/1.0") == 0;
  request->referrer = referrer ? referrer : "";
  for (const char** type = acceptTypes; type && *type; ++type) {
    if (!request->accept.empty()) request->accept += ", ";
    request->accept += *type;
  }
  request->flags = flags;
  return Register(std::move(request));
}

bool InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength) {
  if (!handle) {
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
      case INTERNET_OPTION_END_BROWSER_SESSION: {
        CurlProcess& process = Process();
        if (!process.cookieStore) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
        EasyPtr easy{curl_easy_init()};
        if (!easy) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
        // The store is reached through a handle attached to it.
        if (curl_easy_setopt(easy.get(), CURLOPT_SHARE, process.cookieStore.get()) != CURLE_OK ||
            curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL") != CURLE_OK) {
          return Fail(ERROR_INTERNET_INTERNAL_ERROR);
        }
        return true;
      }
      default:
        return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
  }
  InternetHandle* h = Find(handle);
  if (!h) return false;
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      return ReadTimeout(buffer, bufferLength, &h->connectTimeoutMs);
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      return ReadTimeout(buffer, bufferLength, &h->receiveTimeoutMs);
    case INTERNET_OPTION_SEND_TIMEOUT: {
      DWORD ignored = 0;
      return ReadTimeout(buffer, bufferLength, &ignored);
    }
    case INTERNET_OPTION_SECURITY_FLAGS:
      if (h->kind != Kind::kRequest) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      if (!buffer || bufferLength != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      std::memcpy(&h->securityFlags, buffer, sizeof(DWORD));
      return true;
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

bool HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                      const void* optional, DWORD optionalLength) {
  InternetHandle* r = Find(request, Kind::kRequest);
  if (!r) return false;
  r->answered = false;
  r->headers.clear();
  r->body.clear();
  r->readOffset = 0;
  if (InternetAbortRequested()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  std::string_view block;
  if (headers) block = headersLength == static_cast<DWORD>(-1) ? std::string_view(headers)
                                                              : std::string_view(headers, headersLength);
  std::string_view body;
  if (optional && r->verb != "HEAD") body = {static_cast<const char*>(optional), optionalLength};
  const DWORD error = Perform(*r, block, body);
  if (error != ERROR_SUCCESS) return Fail(error);
  return true;
}

bool InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) {
  if (!read) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  InternetHandle* r = Find(request, Kind::kRequest);
  if (!r) return false;
  if (!r->answered) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (!buffer && toRead > 0) return Fail(ERROR_INVALID_PARAMETER);
  const std::size_t n = std::min<std::size_t>(toRead, r->body.size() - r->readOffset);
  if (n > 0) std::memcpy(buffer, r->body.data() + r->readOffset, n);
  r->readOffset += n;
  *read = static_cast<DWORD>(n);
  return true;
}

bool InternetQueryDataAvailable(HINTERNET request, DWORD* available, DWORD flags, DWORD_PTR context) {
  if (!available || flags != 0 || context != 0) return Fail(ERROR_INVALID_PARAMETER);
  *available = 0;
  const InternetHandle* r = Find(request, Kind::kRequest);
  if (!r) return false;
  if (!r->answered) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  const std::size_t left = r->body.size() - r->readOffset;
  *available = static_cast<DWORD>(std::min<std::size_t>(left, std::numeric_limits<DWORD>::max()));
  return true;
}

bool HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* index) {
  if (!bufferLength || index) return Fail(ERROR_INVALID_PARAMETER);
  const InternetHandle* r = Find(request, Kind::kRequest);
  if (!r) return false;
  if (!r->answered) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);

  const DWORD level = infoLevel & 0xFFFF;
  const DWORD modifiers = infoLevel & ~static_cast<DWORD>(0xFFFF);
  std::string text;
  if (level == HTTP_QUERY_RAW_HEADERS_CRLF && modifiers == 0) {
    text = r->headers + "\r\n";
  } else if (level == HTTP_QUERY_STATUS_CODE && (modifiers == 0 || modifiers == HTTP_QUERY_FLAG_NUMBER)) {
    // "HTTP/1.1 200 OK": the second word.
    const std::size_t space = r->headers.find(' ');
    if (space == std::string::npos) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    const std::size_t end = r->headers.find_first_of(" \r", space + 1);
    text = r->headers.substr(space + 1, end - space - 1);
    if (modifiers == HTTP_QUERY_FLAG_NUMBER) {
      if (!buffer || *bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      const DWORD status = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
      std::memcpy(buffer, &status, sizeof status);
      *bufferLength = sizeof status;
      return true;
    }
  } else {
    return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  if (!buffer || *bufferLength < text.size() + 1) {
    *bufferLength = static_cast<DWORD>(text.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size());
  return true;
}

bool InternetCloseHandle(HINTERNET handle) {
  std::unique_ptr<InternetHandle> released;
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  auto it = r.handles.find(handle);
  if (it == r.handles.end()) return Fail(ERROR_INVALID_HANDLE);
  released = std::move(it->second);
  r.handles.erase(it);
  return true;
}
