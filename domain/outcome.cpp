/*
 * Turns the answer to one mirror page request into an outcome kind and a reason shown in the
 * window, and answers questions about kinds for the rest of the run. ClassifyAnswer tests in a
 * fixed order: request-layer errors, then a readable status, a page the proxy made, a link in the
 * body, signs of a human check, a Retry-After wait, and lastly the bare status. RetryAfterDelay
 * serves both ClassifyAnswer and callers that need the wait itself. The rest maps error codes to
 * text, stored integers back to enums, and kinds to groups and labels.
 */
#include "domain/outcome.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "domain/page_link.h"
#include "domain/file_answer.h"
#include "inet/inet.h"
#include "text/header_lines.h"

namespace {

// Shared by ClassifyAnswer and FoundEarlier, so a row found in an earlier run reads the same as
// one found now.
constexpr std::string_view kFoundReason = "找到链接";

// Signs of a human-check page rather than the article's page. Kept short:
// every entry is searched for in every unanswered page. Case is ignored.
constexpr std::array<std::string_view, 5> kChallengeSignals = {
    "captcha", "g-recaptcha", "h-captcha", "challenge-form", "Just a moment...",
};

// ASCII letters only; bytes of multibyte UTF-8 characters compare as they are, and no locale is
// consulted.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoringCase(std::string_view text, std::string_view what) {
  // std::search with an empty needle matches at the start, so an empty entry in kChallengeSignals
  // would flag every body.
  return std::search(text.begin(), text.end(), what.begin(), what.end(),
                     [](char x, char y) { return Lower(x) == Lower(y); }) != text.end();
}

// Bytes 0x80 and up are kept, so a UTF-8 phrase passes through ReasonPhrase.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Only spaces and tabs; CR and LF stay.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Without a CR LF the whole header text counts as the first line.
std::string_view FirstLine(std::string_view headers) { return headers.substr(0, headers.find("\r\n")); }

// "HTTP/1.1 404 Not Found" -> "Not Found"; control bytes dropped and the
// phrase cut short, since the mirror chooses it and the window shows it.
Text ReasonPhrase(std::string_view statusLine) {
  // The phrase starts after the second space: "HTTP/1.1 404" alone has none and gives "".
  const std::size_t codeAt = statusLine.find(' ');
  if (codeAt == std::string_view::npos) return {};
  const std::size_t phraseAt = statusLine.find(' ', codeAt + 1);
  if (phraseAt == std::string_view::npos) return {};
  constexpr std::size_t kMaxPhraseBytes = 80;
  Text phrase;
  for (const char c : TrimBlanks(statusLine.substr(phraseAt + 1))) {
    // The cap counts bytes kept, after control bytes are dropped.
    if (phrase.size() == kMaxPhraseBytes) break;
    if (!IsControl(static_cast<unsigned char>(c))) phrase += c;
  }
  return phrase;
}

// The reason for every code the request layer can end a request with; ""
// for a code it has none for.
std::string_view NetworkReason(std::uint32_t error) {
  switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "无法解析主机名";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "连接被拒绝";
    case ERROR_INTERNET_TIMEOUT:
      return "超时";
    case ERROR_INTERNET_OUT_OF_HANDLES:
      return "打开的文件过多";
    case ERROR_INTERNET_SEC_CERT_SELF_SIGNED:
      return "自签名证书";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "证书与主机名不符";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "证书已过期";
    case ERROR_INTERNET_SEC_CERT_NOT_YET_VALID:
      return "证书尚未生效";
    case ERROR_INTERNET_INVALID_CA:
      return "证书链不完整";
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return "证书被拒绝";
    case ERROR_INTERNET_SECURE_FAILURE:
      return "安全连接失败";
    case ERROR_INTERNET_CONNECTION_RESET:
      return "连接被重置";
    case ERROR_HTTP_REDIRECT_FAILED:
      return "重定向过多";
    case ERROR_INTERNET_REDIRECT_REFUSED:
      return "重定向被拒绝";
    case ERROR_INTERNET_ADDRESS_REFUSED:
      return "地址指向本机或内网";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "无效响应";
    case ERROR_INTERNET_INVALID_URL:
      return "网址无效";
    case ERROR_INTERNET_HEADERS_TOO_LARGE:
      return "响应头过大";
    case ERROR_INTERNET_BODY_TOO_LARGE:
      return "内容过大";
    case ERROR_INTERNET_OPERATION_CANCELLED:
      return "已取消";
    case ERROR_INVALID_PARAMETER:
      return "请求参数无效";
    // The layer's own misuse or a libcurl failure it has no better word for.
    case ERROR_INTERNET_INTERNAL_ERROR:
    case ERROR_INVALID_HANDLE:
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_INTERNET_INVALID_OPTION:
    case ERROR_INTERNET_BAD_OPTION_LENGTH:
    case ERROR_INTERNET_INCORRECT_HANDLE_TYPE:
    case ERROR_HTTP_HEADER_NOT_FOUND:
      return "内部错误";
    // "" here makes NetworkErrorText fall back to UnknownErrorText.
    default:
      return {};
  }
}

// "未知错误（代码 N）": a code no text names, never a bare number.
Text UnknownErrorText(std::uint32_t error) { return ConcatTexts("未知错误（代码 ", std::to_string(error), "）"); }

// Delay-seconds: digits only; a number too large for 64 bits still waits.
std::optional<std::int64_t> ParseSeconds(std::string_view s) {
  // Signs, blanks and decimal points are refused: "+5", "-1" and "5 " give nullopt.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  // Only a value too large for 64 bits fails in from_chars, and it becomes INT64_MAX;
  // RetryAfterValue then caps it.
  return result.ec == std::errc() ? value : INT64_MAX;
}

std::optional<int> TwoDigits(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return std::nullopt;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate), nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view s) {
  using namespace std::chrono;
  // Fixed positions of the 29-byte form; the weekday name is not checked against the date.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT" || s[7] != ' ' || s[11] != ' ' ||
      s[16] != ' ' || s[19] != ':' || s[22] != ':') {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
  const auto day = TwoDigits(s.substr(5, 2));
  const auto century = TwoDigits(s.substr(12, 2));
  const auto yearInCentury = TwoDigits(s.substr(14, 2));
  const auto hour = TwoDigits(s.substr(17, 2));
  const auto minute = TwoDigits(s.substr(20, 2));
  const auto second = TwoDigits(s.substr(23, 2));
  if (month == kMonths.end() || !day || !century || !yearInCentury || !hour || !minute || !second ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const year_month_day date{year{*century * 100 + *yearInCentury},
                            std::chrono::month{static_cast<unsigned>(month - kMonths.begin() + 1)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // Rejects days the month lacks, such as 31 Feb or 29 Feb of a non-leap year.
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
}

// The Retry-After value as a wait, before the cap; nullopt when absent or
// unusable.
std::optional<std::chrono::seconds> RetryAfterValue(std::string_view headers,
                                                    std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto value = HeaderLineValue(headers, "Retry-After");
  if (!value) return std::nullopt;
  // The cap is applied on the int64 before seconds is made, so INT64_MAX turns into kMaxRetryWait
  // without overflow.
  if (const auto secs = ParseSeconds(*value)) return seconds{std::min<std::int64_t>(*secs, kMaxRetryWait.count())};
  if (const auto date = ParseHttpDate(*value)) {
    // A date already past still gives a wait, of zero, not nullopt.
    if (*date <= now) return seconds{0};
    // Rounds up to whole seconds: 1.2 s ahead plus 1 s minus 1 ns truncates to 2 s, while exactly
    // 2 s ahead stays 2 s.
    return std::min(duration_cast<seconds>(*date - now + seconds{1} - nanoseconds{1}), kMaxRetryWait);
  }
  return std::nullopt;
}

}  // namespace

RowOutcome NotDoiOutcome() { return {.kind = OutcomeKind::kNotDoi, .reason = "不是 DOI"}; }

Text NetworkErrorText(std::uint32_t error) {
  const std::string_view reason = NetworkReason(error);
  if (!reason.empty()) return ConcatTexts("网络错误：", reason);
  return ConcatTexts("网络错误：", UnknownErrorText(error));
}

// timeMs is milliseconds since the clock's epoch, the same measure RequestedAtMs gives back.
RowOutcome FoundEarlier(std::string_view host, std::int64_t timeMs) {
  return {.kind = OutcomeKind::kFound,
          .reason = Text(kFoundReason),
          .host = Text(host),
          .requestedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(timeMs))};
}

OutcomeKind OutcomeKindFromStored(int stored) {
  // Any value from 0 to kProxyError's is cast as it is; anything else, -1 say, reads as
  // kNotVisited.
  if (stored < 0 || stored > static_cast<int>(OutcomeKind::kProxyError)) return OutcomeKind::kNotVisited;
  return static_cast<OutcomeKind>(stored);
}

FileKind FileKindFromStored(int stored) {
  // The same guard with kRefusedLink as the top, falling back to kNone.
  if (stored < 0 || stored > static_cast<int>(FileKind::kRefusedLink)) return FileKind::kNone;
  return static_cast<FileKind>(stored);
}

std::int64_t RequestedAtMs(const RowOutcome& outcome) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(outcome.requestedAt.time_since_epoch()).count();
}

bool HasChallengeSignal(std::string_view body) {
  return std::any_of(kChallengeSignals.begin(), kChallengeSignals.end(),
                     [&](std::string_view signal) { return ContainsIgnoringCase(body, signal); });
}

Outcome ClassifyAnswer(const PageAnswer& answer) {
  // Cancellation and an oversized body are tested before the general error != 0 case, so they keep
  // their own kinds instead of becoming network errors.
  if (answer.error == ERROR_INTERNET_OPERATION_CANCELLED) return {.kind = OutcomeKind::kStopped, .reason = "已停止"};
  if (answer.error == ERROR_INTERNET_BODY_TOO_LARGE) return {.kind = OutcomeKind::kTooLarge, .reason = "页面过大"};
  if (IsProxyError(answer.error)) {
    return {.kind = OutcomeKind::kProxyError, .reason = ProxyErrorText(answer.error, answer.server)};
  }
  if (answer.error != 0) return {.kind = OutcomeKind::kNetworkError, .reason = NetworkErrorText(answer.error)};
  const int status = StatusOfHeaders(answer.headers);
  // Status 0 means StatusOfHeaders found no usable status line, which is reported like an invalid
  // server response.
  if (status == 0) {
    return {.kind = OutcomeKind::kNetworkError,
            .reason = NetworkErrorText(ERROR_HTTP_INVALID_SERVER_RESPONSE)};
  }
  // The proxy's own page is none of the mirror's, whatever it holds.
  if (auto reason = ProxyMadeReason(
          {.status = status, .headers = answer.headers, .proxy = answer.proxy, .server = answer.server})) {
    return {.kind = OutcomeKind::kProxyError, .reason = std::move(*reason), .status = status};
  }

  {
    // The link counts whatever the status: a mirror may serve its page with
    // any of them.
    Text link = LinkFromPage(answer.body);
    if (!link.empty()) {
      // A link that LinkProblem refuses makes the row a bad link, not a found one, even on status
      // 200.
      if (const std::string_view problem = LinkProblem(link); !problem.empty()) {
        return {.kind = OutcomeKind::kBadLink, .reason = Text(problem), .status = status};
      }
      return {.kind = OutcomeKind::kFound, .reason = Text(kFoundReason), .link = std::move(link), .status = status};
    }
  }
  // Reached only when the body gave no link, so a page with a link and a captcha script still
  // counts as found.
  if (MayCarryHumanCheck(status) && HasChallengeSignal(answer.body)) {
    return {.kind = OutcomeKind::kHumanCheck, .reason = "疑似人机验证", .status = status};
  }
  // Only whether a wait exists matters here, so now is left at the clock's epoch and any parsed
  // date gives one.
  if (RetryAfterDelay(answer.headers, {})) return {.kind = OutcomeKind::kLimited, .reason = "镜像限流", .status = status};
  // A 2xx page with no link, no challenge and no wait is a page without a download button.
  if (status >= 200 && status < 300) return {.kind = OutcomeKind::kNoButton, .reason = "页面无下载按钮", .status = status};

  // For example "HTTP 错误 404 Not Found", or "HTTP 错误 404" when the line has no phrase.
  Text reason = ConcatTexts("HTTP 错误 ", std::to_string(status));
  const Text phrase = ReasonPhrase(FirstLine(answer.headers));
  if (!phrase.empty()) reason = ConcatTexts(std::move(reason), " ", phrase);
  return {.kind = OutcomeKind::kHttpError, .reason = std::move(reason), .status = status};
}

std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view headers,
                                                     std::chrono::system_clock::time_point now) {
  const int status = StatusOfHeaders(headers);
  // Retry-After is honoured only on 429 and 503; other statuses never give a wait.
  if (status != 429 && status != 503) return std::nullopt;
  const auto wait = RetryAfterValue(headers, now);
  if (wait) return wait;
  // A 429 without a usable value still waits kDefaultRetryWait; a 503 without one is treated as no
  // limit.
  if (status == 429) return kDefaultRetryWait;
  return std::nullopt;
}

OutcomeGroup GroupOf(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kFound:
      return OutcomeGroup::kFound;
    case OutcomeKind::kNoButton:
      return OutcomeGroup::kNoButton;
    case OutcomeKind::kHumanCheck:
    case OutcomeKind::kLimited:
      return OutcomeGroup::kBlocked;
    case OutcomeKind::kBadLink:
    case OutcomeKind::kHttpError:
    case OutcomeKind::kNetworkError:
    case OutcomeKind::kTooLarge:
    case OutcomeKind::kProxyError:
      return OutcomeGroup::kError;
    case OutcomeKind::kNotDoi:
      return OutcomeGroup::kNotDoi;
    // Neither a row never visited nor one whose visit was stopped has a result, so both leave the
    // switch for kNone.
    case OutcomeKind::kNotVisited:
    case OutcomeKind::kStopped:
      break;
  }
  return OutcomeGroup::kNone;
}

// Only kinds that point to the network, the proxy or the mirror pushing back are counted, never a
// page-content result.
bool CountsTowardHold(OutcomeKind kind) {
  return kind == OutcomeKind::kNetworkError || kind == OutcomeKind::kLimited || kind == OutcomeKind::kHumanCheck ||
         kind == OutcomeKind::kProxyError;
}

// The error and blocked groups send the DOI on; kFound, kNoButton, kNotDoi and the kNone group do
// not.
bool TriesNextMirror(OutcomeKind kind) {
  const OutcomeGroup group = GroupOf(kind);
  return group == OutcomeGroup::kError || group == OutcomeGroup::kBlocked;
}

std::string_view OutcomeLabel(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kNotVisited:
      return "";
    case OutcomeKind::kFound:
      return "找到";
    case OutcomeKind::kNoButton:
      return "无按钮";
    case OutcomeKind::kBadLink:
      return "链接无效";
    case OutcomeKind::kHumanCheck:
      return "人机验证";
    case OutcomeKind::kLimited:
      return "限流";
    case OutcomeKind::kHttpError:
      return "HTTP 错误";
    case OutcomeKind::kNetworkError:
      return "网络错误";
    case OutcomeKind::kTooLarge:
      return "页面过大";
    case OutcomeKind::kStopped:
      return "已停止";
    case OutcomeKind::kNotDoi:
      return "不是 DOI";
    case OutcomeKind::kProxyError:
      return "代理错误";
  }
  // Reached only for a value outside the enumerators, such as a bad cast.
  return "";
}

bool FileCountsTowardHold(FileKind kind) {
  return kind == FileKind::kNetworkError || kind == FileKind::kLimited || kind == FileKind::kHumanCheck ||
         kind == FileKind::kProxyError;
}

// A file saved now and one already on disk both count as present.
bool FileIsThere(FileKind kind) { return kind == FileKind::kSaved || kind == FileKind::kExists; }
