// What became of one row: the outcome of a mirror's answer, decided from
// what the request gave, and the wait a mirror that limits us asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/proxy_answer.h"
#include "inet/status_line.h"
#include "runtime/text.h"

enum class OutcomeKind : std::uint8_t {
  kNotVisited,    // no request yet
  kFound,         // "找到链接"
  kNoButton,      // "页面无下载按钮": a 2xx page without the markers
  kBadLink,       // "页面链接无效": the text between the markers is no link
  kHumanCheck,    // "疑似人机验证"
  kLimited,       // "镜像限流": 429, or 503 with a Retry-After
  kHttpError,     // "HTTP 错误 404 Not Found"
  kNetworkError,  // "网络错误：超时" and the like: no response
  kTooLarge,      // "页面过大": the page passed the size cap
  kStopped,       // "已停止": stop or close ended the request
  // Kinds added later keep the numbers above: a list file stores them.
  kNotDoi,        // "不是 DOI": the row's line holds no DOI; never asked
  kProxyError,    // "代理错误：…": the proxy refused, wanted a password or could not be reached
};

// The groups the window counts and shows an icon for.
enum class OutcomeGroup : std::uint8_t { kNone, kFound, kNoButton, kError, kBlocked, kNotDoi };

struct Outcome {
  OutcomeKind kind = OutcomeKind::kNotVisited;
  Text reason = {};  // the window's text for the row
  Text link = {};    // the link when kind is kFound, else ""
  int status = 0;  // HTTP status of the answer; 0 when none came
};

// What became of a row, as the row keeps it: the outcome, the mirror that
// gave it, when that request was sent, what was asked and what answered.
struct RowOutcome {
  OutcomeKind kind = OutcomeKind::kNotVisited;
  Text reason = {};
  Text host = {};
  std::chrono::system_clock::time_point requestedAt{};
  // The URL asked: the mirror's base URL and the DOI.
  Text pageUrl = {};
  // The URL of the page that answered, after its redirects: what the page's
  // links are relative to. "" when no answer came.
  Text finalUrl = {};
  // The answer's HTTP status; 0 when no answer came.
  int status = 0;
};

// What became of a row's file when it was downloaded (engine/download.h).
enum class FileKind : std::uint8_t {
  kNone,          // not downloaded
  kInFlight,      // "下载中": its transfer had started and not ended
  kSaved,         // "已保存"
  kExists,        // "已存在": the folder held it already
  kNotPdf,        // "不是 PDF（HTML 页面）", "不是 PDF"
  kHumanCheck,    // "疑似人机验证"
  kLimited,       // "HTTP 错误 429": the file host limits us
  kHttpError,     // "HTTP 错误 404"
  kNetworkError,  // "网络错误：…"
  kTooLarge,      // "文件过大"
  kStopped,       // "已停止"
  kFileError,     // "文件错误：…": the folder would not take the file
  kProxyError,    // "代理错误：…", as for a page
  kIncomplete,    // "文件不完整": a PDF's start without its end
  kRefusedLink,   // "链接协议不支持", "文件地址指向本机或内网": not followed
};

struct FileOutcome {
  FileKind kind = FileKind::kNone;
  Text reason = {};
  Text name = {};  // the file's name in the folder, saved or not
  Text url = {};   // what was fetched
  std::uint64_t bytes = 0;  // written, for kSaved
  int status = 0;  // the answer's HTTP status; 0 when none came (not kept in the list file's row)
};

// Network and proxy errors, limits and human checks: what makes a file host
// look gone.
bool FileCountsTowardHold(FileKind kind);
// Whether the folder holds the row's file (kSaved, kExists).
bool FileIsThere(FileKind kind);

// The outcome of a row whose line holds no DOI (domain/doi.h): it is not
// asked. NotDoiOutcome().reason == "不是 DOI".
RowOutcome NotDoiOutcome();

// The outcome of a row whose link an earlier run found and kept (a store's
// last result for the DOI): found, by that mirror, requested at timeMs
// (milliseconds since 1970-01-01 UTC).
//   FoundEarlier("127.0.0.1:8080", 1700000000000).reason == "找到链接"
RowOutcome FoundEarlier(std::string_view host, std::int64_t timeMs);

// The kinds as a list file keeps them, read back: a number no kind has
// (a damaged or foreign file) reads as "not visited" / "not downloaded".
//   OutcomeKindFromStored(1) == OutcomeKind::kFound
//   OutcomeKindFromStored(300) == OutcomeKind::kNotVisited
OutcomeKind OutcomeKindFromStored(int stored);
FileKind FileKindFromStored(int stored);

// When a row's request was sent, in milliseconds since 1970-01-01 UTC, as
// a store keeps it; 0 for a row not requested.
std::int64_t RequestedAtMs(const RowOutcome& outcome);

// What one request gave.
struct PageAnswer {
  // The final response's status line and header lines (RequestPage's
  // returnedHeaders); "" when no response came.
  std::string_view headers = {};
  // The request layer's error code for the request (inet/inet.h), 0 when it
  // was answered.
  std::uint32_t error = 0;
  std::string_view body = {};
  // The proxy that forwarded the request and the host it was for
  // (ProxiedAnswer): what tells an answer the proxy made itself.
  std::string_view proxy = {};
  std::string_view server = {};
};

// Decides the outcome of one answer. Pure: the same answer gives the same
// outcome. In this order: a cancelled request is kStopped; a too large page
// kTooLarge; a proxy's failure (IsProxyError) or an answer the proxy made
// (ProxyMadeReason) kProxyError; any
// other failure kNetworkError with a short reason; a link
// between the markers, whatever the status, kFound (or kBadLink, with
// LinkProblem's reason, when it is none to follow); a challenge signal on a 200,
// 403, 429 or 503 kHumanCheck; 429, and 503 with a Retry-After, kLimited;
// other non-2xx statuses kHttpError; a 2xx page without markers kNoButton.
//   ClassifyAnswer({.headers = "HTTP/1.1 404 Not Found\r\n\r\n"}).reason == "HTTP 错误 404 Not Found"
Outcome ClassifyAnswer(const PageAnswer& answer);

// "网络错误：" and a short reason for the request layer's error code, each
// certificate problem by its name; a code without one is "未知错误（代码 N）".
// NetworkErrorText(ERROR_INTERNET_TIMEOUT) == "网络错误：超时";
// NetworkErrorText(ERROR_INTERNET_SEC_CERT_SELF_SIGNED) == "网络错误：自签名证书".
Text NetworkErrorText(std::uint32_t error);

// Whether body carries one of kChallengeSignals, ASCII case ignored.
bool HasChallengeSignal(std::string_view body);

// How long a limiting mirror asks us to wait, from the answer's headers:
// for a 429 or 503, the Retry-After value in seconds or as an HTTP date
// (IMF-fixdate, against now; a date past gives 0); a 429 without a usable
// value gives kDefaultRetryWait. Never more than kMaxRetryWait. nullopt for
// any other status, and for a 503 without a usable Retry-After.
//   RetryAfterDelay("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\n\r\n", now) == 2s
std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view headers,
                                                     std::chrono::system_clock::time_point now);
inline constexpr std::chrono::seconds kDefaultRetryWait{60};
inline constexpr std::chrono::seconds kMaxRetryWait{600};

OutcomeGroup GroupOf(OutcomeKind kind);
// Network and proxy errors, limits and human checks: what makes a mirror
// look gone. A row without a DOI counts neither way (see HoldCounter).
bool CountsTowardHold(OutcomeKind kind);
// Whether the next mirror is asked for the row after this outcome.
bool TriesNextMirror(OutcomeKind kind);
// A short label for the report's status column, e.g. "找到", "限流".
std::string_view OutcomeLabel(OutcomeKind kind);
