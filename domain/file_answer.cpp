/*
 * Turns one file request's answer into a FileOutcome. Classified settles the request layer's
 * errors first, in a fixed order, and only then looks at the body. An answer that is no PDF goes
 * to Refusal, which tells apart a human check, an answer the proxy made, a limit, an HTTP error
 * and an HTML page. ClassifyFileAnswer copies the status onto whatever outcome came back.
 */
#include "domain/file_answer.h"

#include <string>

#include "inet/inet.h"
#include "text/header_lines.h"

namespace {

bool IsSuccess(int status) { return status >= 200 && status < 300; }

// The answer counts as HTML in either of two cases. The first is when its first byte, after an
// optional UTF-8 byte order mark and any bytes up to 0x20, is '<'. Example: a head of BOM, two
// spaces, then "<html" skips 3 bytes, then 2, and finds '<'. The second is when Content-Type
// starts with text/html.
bool LooksLikeHtml(std::string_view head, std::string_view headers) {
  std::size_t at = 0;
  if (head.starts_with("\xEF\xBB\xBF")) at = 3;
  while (at < head.size() && static_cast<unsigned char>(head[at]) <= 0x20) ++at;
  if (at < head.size() && head[at] == '<') return true;
  const auto type = HeaderLineValue(headers, "Content-Type");
  // substr(0, 9) keeps at most nine bytes, so "Text/HTML; charset=utf-8" lowers and matches
  // "text/html", while a shorter type simply fails to match.
  return type && ToLower(type->substr(0, 9)) == "text/html";
}

FileOutcome Failure(FileKind kind, Text reason) { return {.kind = kind, .reason = std::move(reason)}; }

// Why an answer that is not a PDF was not saved.
FileOutcome Refusal(const FileAnswer& answer) {
  const int status = answer.status;
  if (MayCarryHumanCheck(status) && HasChallengeSignal(answer.head)) {
    return Failure(FileKind::kHumanCheck, "疑似人机验证");
  }
  if (auto reason = ProxyMadeReason(
          {.status = status, .headers = answer.headers, .proxy = answer.proxy, .server = answer.server})) {
    return Failure(FileKind::kProxyError, std::move(*reason));
  }
  const Text httpError = ConcatTexts("HTTP 错误 ", std::to_string(status));
  // A 429, or any delay that RetryAfterDelay reads from the headers, counts as a limit whatever
  // the status is, so this test must come before the HTTP error test.
  if (status == 429 || RetryAfterDelay(answer.headers, {})) return Failure(FileKind::kLimited, httpError);
  if (!IsSuccess(status)) return Failure(FileKind::kHttpError, httpError);
  if (LooksLikeHtml(answer.head, answer.headers)) return Failure(FileKind::kNotPdf, "不是 PDF（HTML 页面）");
  return Failure(FileKind::kNotPdf, "不是 PDF");
}

FileOutcome Classified(const FileAnswer& answer) {
  // A stop wins over every error, and all request-layer errors are decided before the body is
  // judged, so a failed transfer never reads as "不是 PDF".
  if (answer.cancelled || answer.error == ERROR_INTERNET_OPERATION_CANCELLED) return Failure(FileKind::kStopped, "已停止");
  if (answer.error == ERROR_INTERNET_BODY_TOO_LARGE) return Failure(FileKind::kTooLarge, "文件过大");
  if (answer.error == ERROR_INTERNET_ADDRESS_REFUSED) return Failure(FileKind::kRefusedLink, "文件地址指向本机或内网");
  if (IsProxyError(answer.error)) return Failure(FileKind::kProxyError, ProxyErrorText(answer.error, answer.server));
  if (answer.error != ERROR_SUCCESS) return Failure(FileKind::kNetworkError, NetworkErrorText(answer.error));
  if (!answer.pdf) return Refusal(answer);
  // Only a PDF that began well but was cut short lands here; a whole one returns the empty
  // outcome, whose kind is kNone.
  if (!answer.whole) return Failure(FileKind::kIncomplete, "文件不完整");
  return {};
}

}  // namespace

bool MayCarryHumanCheck(int status) { return status == 200 || status == 403 || status == 429 || status == 503; }

FileOutcome ClassifyFileAnswer(const FileAnswer& answer) {
  FileOutcome outcome = Classified(answer);
  // The status is set after classification, so every outcome carries it, including a kNone one.
  outcome.status = answer.status;
  return outcome;
}
