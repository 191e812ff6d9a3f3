#include "engine/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "engine/collect.h"
#include "domain/file_answer.h"
#include "domain/pdf_name.h"
#include "http/url.h"
#include "inet/web_address.h"
#include "runtime/files.h"
#include "runtime/owned_fd.h"
#include "runtime/replace_file.h"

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

FileOutcome FileFailure(FileKind kind, Text reason) { return {.kind = kind, .reason = std::move(reason)}; }

// The request and what became of its body, for a link that may be followed.
FileOutcome Fetch(const WebAddress& address, const std::string& path, const FetchFileOptions& options) {
  BodyWriter writer{.path = path, .options = options};
  Text headers;
  Text finalUrl;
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
                    .finalUrl = &finalUrl,
                    .proxySetting = options.proxy,
                    .bodySink = [&writer](int status, std::string_view piece) { return writer.Take(status, piece); },
                    .address = &address,
                    .linkedFrom = options.pageUrl});

  // Whatever does not end in a Commit takes the temp file with it.
  const bool cancelled = options.cancel && options.cancel->IsCancelled();
  if (!cancelled && !writer.fileError.empty()) {
    return FileFailure(FileKind::kFileError, ConcatTexts("文件错误：", writer.fileError));
  }
  // Whether the answer is the proxy's own is judged on the URL that gave it.
  const std::string_view answered = finalUrl.empty() ? std::string_view(address.url) : finalUrl;
  const Text proxy = ForwardingProxy(options.proxy, answered);
  const Text server = HostOfUrl(answered, true);
  FileOutcome outcome = ClassifyFileAnswer({.error = failure.error,
                                            .status = failure.httpStatus,
                                            .headers = headers,
                                            .head = writer.head,
                                            .pdf = writer.pdf,
                                            .whole = writer.pdf && writer.Whole(),
                                            .cancelled = cancelled,
                                            .proxy = proxy,
                                            .server = server});
  if (outcome.kind != FileKind::kNone) return outcome;
  std::string error;
  switch (writer.file->Commit(&error)) {
    case Replaced::kYes:
      return {.kind = FileKind::kSaved, .reason = "已保存", .bytes = writer.bytes, .status = failure.httpStatus};
    case Replaced::kNotSynced:
      // The file is there and whole; only a power cut could still lose it.
      return {.kind = FileKind::kSaved,
              .reason = ConcatTexts("已保存，但未能同步到磁盘：", error),
              .bytes = writer.bytes,
              .status = failure.httpStatus};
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
