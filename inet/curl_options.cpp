#include "inet/curl_options.h"

#include <strings.h>

#include <array>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "inet/certificates.h"
#include "inet/web_address.h"
#include "runtime/text.h"
#include "text/header_lines.h"

namespace {

struct ShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using SharePtr = std::unique_ptr<CURLSH, ShareCleanup>;

// What every request of the process shares: libcurl's global state, the
// cookie store, TLS sessions and name lookups, which transfers on several
// threads may touch at once.
struct CurlProcess {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  SharePtr share;
};

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* process) {
  static_cast<CurlProcess*>(process)->locks[data].lock();
}
void UnlockShared(CURL*, curl_lock_data data, void* process) {
  static_cast<CurlProcess*>(process)->locks[data].unlock();
}

SharePtr MakeShare(CurlProcess& process, std::initializer_list<curl_lock_data> kinds) {
  SharePtr share{curl_share_init()};
  if (!share) return nullptr;
  for (curl_lock_data kind : kinds) {
    if (curl_share_setopt(share.get(), CURLSHOPT_SHARE, kind) != CURLSHE_OK) return nullptr;
  }
  // libcurl takes these locks around every use of what is shared.
  if (curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, LockShared) != CURLSHE_OK ||
      curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, UnlockShared) != CURLSHE_OK ||
      curl_share_setopt(share.get(), CURLSHOPT_USERDATA, &process) != CURLSHE_OK) {
    return nullptr;
  }
  return share;
}

// Set up by the first caller on any thread; the shares stay null when
// libcurl could not be set up.
CurlProcess& Process() {
  static CurlProcess process;
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    process.share = MakeShare(process, {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS});
  });
  return process;
}

// Whether libcurl was built with a CA bundle file to verify servers against.
bool HasBuiltInCaBundle() {
  static const bool has = [] {
    EasyPtr easy{curl_easy_init()};
    char* path = nullptr;
    return easy && curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path && *path;
  }();
  return has;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Which of the headers libcurl would add on its own the caller's block
// already has.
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

// Calls take(line, name) for each line of block, cut at CR and at LF alike
// (so no line can smuggle a second header or a second request); name is the
// text before the line's first ":" without the blanks after it, "" when it
// has no ":" or starts with one. A false from take ends the walk with false.
template <typename Take>
bool ForEachHeaderLine(std::string_view block, Take take) {
  std::size_t i = 0;
  while (i < block.size()) {
    std::size_t end = block.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(i, end - i);
    i = end + 1;
    const std::size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!take(line, name)) return false;
  }
  return true;
}

bool AddHeaderBlock(std::string_view block, SlistPtr& list, HeaderLines& seen) {
  seen = {.userAgent = HeaderLineValue(block, "User-Agent").has_value(),
          .accept = HeaderLineValue(block, "Accept").has_value(),
          .contentType = HeaderLineValue(block, "Content-Type").has_value(),
          .referer = HeaderLineValue(block, "Referer").has_value()};
  return ForEachHeaderLine(block, [&list](std::string_view line, std::string_view name) {
    if (name.empty()) return true;  // not a header line
    const std::string_view value = line.substr(line.find(':') + 1);
    const bool blank = value.find_first_not_of(" \t") == std::string_view::npos;
    // libcurl reads "Name:" as "drop Name"; "Name;" is its way to send it empty.
    return AppendLine(list, blank ? std::string(name) + ";" : std::string(line));
  });
}

}  // namespace

std::string WithoutCredentialLines(std::string_view block) {
  std::string kept;
  ForEachHeaderLine(block, [&kept](std::string_view line, std::string_view name) {
    const auto is = [name](std::string_view credential) {
      return name.size() == credential.size() && strncasecmp(name.data(), credential.data(), name.size()) == 0;
    };
    if (line.empty() || is("Cookie") || is("Authorization")) return true;
    if (!kept.empty()) kept += "\r\n";
    kept += line;
    return true;
  });
  return kept;
}

bool CurlReady() { return Process().share != nullptr; }

bool ClearCookieStore() {
  CurlProcess& process = Process();
  if (!process.share) return false;
  EasyPtr easy{curl_easy_init()};
  // The store is reached through a handle attached to it.
  return easy && curl_easy_setopt(easy.get(), CURLOPT_SHARE, process.share.get()) == CURLE_OK &&
         curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL") == CURLE_OK;
}

DWORD SetRedirectedVerb(CURL* easy, const HandleSettings& r, long status) {
  const bool toGet = (status == 303 && r.verb != "HEAD") || ((status == 301 || status == 302) && r.verb == "POST");
  if (!toGet) return ERROR_SUCCESS;
  if (curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr)) != CURLE_OK) {
    return ERROR_INTERNET_INTERNAL_ERROR;
  }
  return ERROR_SUCCESS;
}

#define SET(option, value)                                                           \
  do {                                                                               \
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {                         \
      return ERROR_INTERNET_INTERNAL_ERROR;                                          \
    }                                                                                \
  } while (false)

DWORD SetHeaderLines(CURL* easy, const HandleSettings& r, std::string_view headerBlock, EasyStrings& strings) {
  // The caller's lines as given, minus the ones libcurl would add of its own
  // accord.
  SlistPtr lines;
  HeaderLines seen;
  if (!AddHeaderBlock(headerBlock, lines, seen)) return ERROR_INTERNET_INTERNAL_ERROR;
  if (!seen.accept) {
    const std::string accept = r.accept.empty() ? "Accept:" : "Accept: " + r.accept;
    if (!AppendLine(lines, accept)) return ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (!seen.contentType && !AppendLine(lines, "Content-Type:")) return ERROR_INTERNET_INTERNAL_ERROR;
  if (!AppendLine(lines, "Expect:")) return ERROR_INTERNET_INTERNAL_ERROR;
  SET(CURLOPT_HTTPHEADER, lines.get());
  // The list libcurl held until now goes only once it holds the new one.
  strings.headers = std::move(lines);
  // The agent and the referrer go out as header lines of their own: a line
  // break in them would start another header, as in the block above.
  if (!seen.userAgent && !r.agent.empty()) {
    if (HasLineBreak(r.agent)) return ERROR_INVALID_PARAMETER;
    SET(CURLOPT_USERAGENT, r.agent.c_str());
  }
  if (!seen.referer && !r.referrer.empty()) {
    if (HasLineBreak(r.referrer)) return ERROR_INVALID_PARAMETER;
    SET(CURLOPT_REFERER, r.referrer.c_str());
  }
  return ERROR_SUCCESS;
}

DWORD SetRequestOptions(CURL* easy, const HandleSettings& r, std::string_view headerBlock, std::string_view body,
                        EasyStrings& strings) {
  CurlProcess& process = Process();
  if (!process.share) return ERROR_INTERNET_INTERNAL_ERROR;
  // A host name or an IPv4 or IPv6 address; anything else would change the
  // meaning of the URL built from it.
  const std::string host = HostInUrl(r.host);
  if (host.empty()) return ERROR_INTERNET_NAME_NOT_RESOLVED;

  const bool secure = (r.flags & INTERNET_FLAG_SECURE) != 0;
  const std::string scheme = secure ? "https" : "http";
  const INTERNET_PORT port = r.port != INTERNET_INVALID_PORT_NUMBER ? r.port : (secure ? 443 : 80);
  strings.url = scheme + "://" + host + ":" + std::to_string(port) + r.target;

  SET(CURLOPT_URL, strings.url.c_str());
  // Cookies take part only once the cookie engine is on (below).
  SET(CURLOPT_SHARE, process.share.get());
  // The target was encoded by us; "/../" and friends go out as written.
  SET(CURLOPT_PATH_AS_IS, 1L);
  SET(CURLOPT_PROTOCOLS_STR, "http,https");
  SET(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Worker threads: no signals for DNS time-outs.
  SET(CURLOPT_NOSIGNAL, 1L);
  // A name lookup still running when the transfer ends is left to finish on
  // its own thread instead of holding up the close.
  SET(CURLOPT_QUICK_EXIT, 1L);
  SET(CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // Each request has its connection to itself and closes it when done; what
  // outlives it is the TLS session (for a short handshake next time) and,
  // in the thread's multi handle, the parsed CA store.
  SET(CURLOPT_FORBID_REUSE, 1L);
  // Bodies come in pieces of 256 KiB instead of libcurl's 16: a 2 MiB page
  // takes 8 receive calls and polls instead of 128, and a file being written
  // fewer writes. System calls were most of a large page's CPU.
  SET(CURLOPT_BUFFERSIZE, 256L * 1024);
  // The receive time-out is the transfer's own; connecting is libcurl's.
  SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeoutMs));

  // The transfer follows redirects itself, so that it can judge each hop's
  // URL before anything is sent for it, through a proxy too.
  SET(CURLOPT_FOLLOWLOCATION, 0L);

  // Proxy, decided here for the request's host: an explicit "" for both
  // keeps libcurl from reading the environment on its own, so a direct
  // request is always direct and the layer knows which one went through.
  strings.proxy = ProxyForHost(r.proxy, secure, r.host);
  SET(CURLOPT_PROXY, strings.proxy.c_str());
  SET(CURLOPT_NOPROXY, "");
  if (!strings.proxy.empty()) {
    // The tunnel's "200 Connection established" is not the server's answer.
    SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!r.proxyUser.empty() || !r.proxyPassword.empty()) {
      SET(CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
      SET(CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
    }
    // An HTTPS proxy is verified as a server is (below).
    if (!r.caFile.empty()) SET(CURLOPT_PROXY_CAINFO, r.caFile.c_str());
    if (!r.caFile.empty() || HasBuiltInCaBundle()) SET(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  }

  if (const DWORD error = SetHeaderLines(easy, r, headerBlock, strings); error != ERROR_SUCCESS) return error;

  // Cookies: the shared store, unless the request keeps out of it. "" switches
  // the cookie engine on without reading a file.
  if ((r.flags & INTERNET_FLAG_NO_COOKIES) == 0) SET(CURLOPT_COOKIEFILE, "");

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
  if (!r.caFile.empty()) SET(CURLOPT_CAINFO, r.caFile.c_str());
  // The CA bundle alone, without the certificate folder libcurl may have
  // built in (Debian's: /etc/ssl/certs, the same certificates hashed): with a
  // folder libcurl parses the whole bundle again for every connection
  // instead of keeping it in the thread's multi handle. A CA file of the
  // caller's is then the only one trusted, as the option promises. A libcurl
  // with a folder and no bundle keeps its folder.
  if (!r.caFile.empty() || HasBuiltInCaBundle()) SET(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  SET(CURLOPT_SSL_VERIFYHOST, (r.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  if (r.securityFlags & kChainIgnoreBits) {
    strings.securityFlags = r.securityFlags;
    SET(CURLOPT_SSL_CTX_FUNCTION, PrepareTls);
    SET(CURLOPT_SSL_CTX_DATA, &strings.securityFlags);
  }
  if (r.securityFlags & (kChainIgnoreBits | SECURITY_FLAG_IGNORE_CERT_CN_INVALID)) {
    // A resumed TLS session skips the certificate check: one that got past
    // an ignored problem must not serve a later request that ignores nothing.
    SET(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  return ERROR_SUCCESS;
}

#undef SET
