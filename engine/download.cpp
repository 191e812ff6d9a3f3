#include "engine/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "engine/collect.h"
#include "domain/pdf_name.h"
#include "http/url.h"
#include "inet/inet.h"
#include "inet/web_address.h"
#include "runtime/files.h"
#include "runtime/owned_fd.h"
#include "runtime/replace_file.h"
#include "text/header_lines.h"

namespace {

// What is kept of a body that is not a PDF: enough to find a human check.
constexpr std::size_t kHeadBytes = 64 * 1024;

bool IsSuccess(int status) { return status >= 200 && status < 300; }

// The body as it arrives: held back until its first bytes tell whether it
// is a PDF, then written through to the file's replacement (its last
// kPdfEndWindow bytes noted, where a whole PDF ends), or kept up to
// kHeadBytes for telling what else it is and stopped there.
struct BodyWriter {
  const std::string& path;
  const FetchFileOptions& options;
  std::optional<FileReplacement> file = {};
  Text head = {};
  Text tail = {};
  bool decided = false;
  bool pdf = false;
  std::uint64_t bytes = 0;
  std::string fileError = {};

  bool Keep(std::string_view piece) {
    if (piece.size() >= kPdfEndWindow) {
      tail.assign(piece.substr(piece.size() - kPdfEndWindow));
    } else {
      tail.append(piece);
      if (tail.size() > kPdfEndWindow) tail.erase(0, tail.size() - kPdfEndWindow);
    }
    return file->Write(piece, &fileError);
  }

  bool Take(int status, std::string_view piece) {
    bytes += piece.size();
    if (options.received) options.received(bytes);
    if (decided && pdf) return Keep(piece);
    if (!decided) {
      head.append(piece);
      // A signature cut between two pieces waits for the next one.
      if (IsSuccess(status) && head.size() < kPdfSignature.size() && kPdfSignature.starts_with(head)) return true;
      decided = true;
      pdf = IsSuccess(status) && head.starts_with(kPdfSignature);
      if (pdf) {
        file = FileReplacement::Begin(path, &fileError);
        if (!file || !Keep(head)) return false;
        head.clear();
        return true;
      }
    } else {
      head.append(piece.substr(0, kHeadBytes - std::min(head.size(), kHeadBytes)));
    }
    return head.size() < kHeadBytes;
  }

  // Whether the PDF ends as a whole one does: a body that starts as a PDF
  // and turns into an error page half way does not.
  bool Whole() const { return tail.find(kPdfEnd) != Text::npos; }
};

bool LooksLikeHtml(std::string_view head, std::string_view headers) {
  std::size_t at = 0;
  if (head.starts_with("\xEF\xBB\xBF")) at = 3;
  while (at < head.size() && static_cast<unsigned char>(head[at]) <= 0x20) ++at;
  if (at < head.size() && head[at] == '<') return true;
  const auto type = HeaderLineValue(headers, "Content-Type");
  return type && ToLower(type->substr(0, 9)) == "text/html";
}

FileOutcome FileFailure(FileKind kind, Text reason) { return {.kind = kind, .reason = std::move(reason)}; }

// Why an answer that is not a PDF was not saved.
FileOutcome Refusal(int status, const Text& headers, std::string_view head) {
  const bool mayBeChallenge = status == 200 || status == 403 || status == 429 || status == 503;
  if (mayBeChallenge && HasChallengeSignal(head)) return FileFailure(FileKind::kHumanCheck, "疑似人机验证");
  if (status == kProxyAuthStatus) {
    return FileFailure(FileKind::kProxyError, ProxyErrorText(ERROR_INTERNET_PROXY_AUTH_REQUIRED));
  }
  const Text httpError = ConcatTexts("HTTP 错误 ", std::to_string(status));
  if (status == 429 || RetryAfterDelay(headers, {})) return FileFailure(FileKind::kLimited, httpError);
  if (!IsSuccess(status)) return FileFailure(FileKind::kHttpError, httpError);
  if (LooksLikeHtml(head, headers)) return FileFailure(FileKind::kNotPdf, "不是 PDF（HTML 页面）");
  return FileFailure(FileKind::kNotPdf, "不是 PDF");
}

// The request and what became of its body, for a link that may be followed.
FileOutcome Fetch(const WebAddress& address, const std::string& path, const FetchFileOptions& options) {
  BodyWriter writer{.path = path, .options = options};
  Text headers;
  RequestFailure failure;
  RequestPage(address.url, {.method = 0,
                    .extraHeaders = Text(kMobileUserAgentHeader),
                    .returnedHeaders = &headers,
                    .completeHeaders = true,
                    .cancel = options.cancel,
                    .deadline = options.limits.deadline,
                    .lowSpeed = options.limits.lowSpeed,
                    .maxBodyBytes = options.limits.maxBodyBytes,
                    .failure = &failure,
                    .proxySetting = options.proxy,
                    .bodySink = [&writer](int status, std::string_view piece) { return writer.Take(status, piece); },
                    .address = &address,
                    .linkedFrom = options.pageUrl});

  // Whatever does not end in a Commit takes the temp file with it.
  if ((options.cancel && options.cancel->IsCancelled()) || failure.error == ERROR_INTERNET_OPERATION_CANCELLED) {
    return FileFailure(FileKind::kStopped, "已停止");
  }
  if (!writer.fileError.empty()) return FileFailure(FileKind::kFileError, ConcatTexts("文件错误：", writer.fileError));
  if (failure.error == ERROR_INTERNET_BODY_TOO_LARGE) return FileFailure(FileKind::kTooLarge, "文件过大");
  if (failure.error == ERROR_INTERNET_ADDRESS_REFUSED) return FileFailure(FileKind::kRefusedLink, "文件地址指向本机或内网");
  if (IsProxyError(failure.error)) return FileFailure(FileKind::kProxyError, ProxyErrorText(failure.error));
  if (failure.error != ERROR_SUCCESS) return FileFailure(FileKind::kNetworkError, NetworkErrorText(failure.error));
  if (!writer.pdf) return Refusal(failure.httpStatus, headers, writer.head);
  if (!writer.Whole()) return FileFailure(FileKind::kIncomplete, "文件不完整");
  std::string error;
  switch (writer.file->Commit(&error)) {
    case Replaced::kYes:
      return {.kind = FileKind::kSaved, .reason = "已保存", .bytes = writer.bytes};
    case Replaced::kNotSynced:
      // The file is there and whole; only a power cut could still lose it.
      return {.kind = FileKind::kSaved, .reason = ConcatTexts("已保存，但未能同步到磁盘：", error), .bytes = writer.bytes};
    case Replaced::kNo:
      break;
  }
  return FileFailure(FileKind::kFileError, ConcatTexts("文件错误：", error));
}

}  // namespace

FileOutcome FetchFile(std::string_view url, const std::string& folder, std::string_view name,
                      const FetchFileOptions& options) {
  // The one reading of the link: what is judged, what is asked and what the
  // user is shown cannot name different hosts.
  const std::optional<WebAddress> address = ParseWebAddress(url);
  const Text scheme = address ? Text(address->scheme) : SchemeOfUrl(url);
  const std::string path = JoinPath(folder, name);
  std::string linked;
  FileOutcome outcome;
  if (scheme != "http" && scheme != "https") {
    outcome = FileFailure(FileKind::kRefusedLink, "链接协议不支持");
  } else if (!address) {
    outcome = FileFailure(FileKind::kRefusedLink, "链接无效");
  } else if (!NoSymlinkAt(path, &linked)) {
    // Asked for nothing: the file could not be written.
    outcome = FileFailure(FileKind::kFileError, ConcatTexts("文件错误：", name, " ", linked));
  } else {
    outcome = Fetch(*address, path, options);
  }
  outcome.name = Text(name);
  // A link not followed is shown as the page wrote it.
  outcome.url = address && outcome.reason != "链接协议不支持" ? Text(address->url) : Text(url);
  return outcome;
}
