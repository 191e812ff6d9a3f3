#include "harvest/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "harvest/collect.h"
#include "harvest/mirror.h"
#include "harvest/pdf_name.h"
#include "http/url.h"
#include "inet/inet.h"
#include "runtime/files.h"

namespace {

// What is kept of a body that is not a PDF: enough to find a human check.
constexpr std::size_t kHeadBytes = 64 * 1024;

// A file descriptor with one owner; Close() lets the caller see the result
// of the close, which for a written file can be the first word of a failure.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The temp file a transfer writes into. Unless Commit renamed it to its
// name, the destructor removes it.
class PartFile {
 public:
  // Creates folder/.NAME.part, exclusively. One left by a process that was
  // killed mid-file is removed first.
  static std::unique_ptr<PartFile> Create(const std::string& folder, std::string_view name, std::string* error) {
    const std::string final = JoinPath(folder, name);
    const std::string temp = JoinPath(folder, ConcatTexts(".", name, ".part"));
    // The creation mode goes through the umask, as any other saved file's.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0) {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
      *error = SystemErrorText(errno);
      return nullptr;
    }
    return std::unique_ptr<PartFile>(new PartFile(fd, temp, final));
  }

  ~PartFile() {
    if (committed_) return;
    fd_.Close();
    ::unlink(temp_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool Write(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = SystemErrorText(n < 0 ? errno : ENOSPC);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // On the disk, then under its name, then the name on the disk too.
  bool Commit(std::string* error) {
    if (::fsync(fd_.get()) != 0 || !fd_.Close()) {
      *error = SystemErrorText(errno);
      return false;
    }
    if (::rename(temp_.c_str(), final_.c_str()) != 0) {
      *error = SystemErrorText(errno);
      return false;
    }
    committed_ = true;
    const std::string folder = std::filesystem::path(final_).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      *error = SystemErrorText(errno);
      return false;
    }
    const bool synced = ::fsync(dir) == 0;
    const int syncError = errno;
    ::close(dir);
    if (!synced) *error = SystemErrorText(syncError);
    return synced;
  }

 private:
  PartFile(int fd, std::string temp, std::string final) : fd_(fd), temp_(std::move(temp)), final_(std::move(final)) {}

  UniqueFd fd_;
  std::string temp_;
  std::string final_;
  bool committed_ = false;
};

bool IsSuccess(int status) { return status >= 200 && status < 300; }

// The body as it arrives: held back until its first bytes tell whether it
// is a PDF, then written through to the temp file, or kept up to kHeadBytes
// for telling what else it is and stopped there.
struct BodyWriter {
  const std::string& folder;
  std::string_view name;
  const FetchFileOptions& options;
  std::unique_ptr<PartFile> file = {};
  Text head = {};
  bool decided = false;
  bool pdf = false;
  std::uint64_t bytes = 0;
  std::string fileError = {};

  bool Take(int status, std::string_view piece) {
    bytes += piece.size();
    if (options.received) options.received(bytes);
    if (decided && pdf) return file->Write(piece, &fileError);
    if (!decided) {
      head.append(piece);
      // A signature cut between two pieces waits for the next one.
      if (IsSuccess(status) && head.size() < kPdfSignature.size() && kPdfSignature.starts_with(head)) return true;
      decided = true;
      pdf = IsSuccess(status) && head.starts_with(kPdfSignature);
      if (pdf) {
        file = PartFile::Create(folder, name, &fileError);
        if (!file || !file->Write(head, &fileError)) return false;
        head.clear();
        return true;
      }
    } else {
      head.append(piece.substr(0, kHeadBytes - std::min(head.size(), kHeadBytes)));
    }
    return head.size() < kHeadBytes;
  }
};

bool LooksLikeHtml(std::string_view head, std::string_view headers) {
  std::size_t at = 0;
  if (head.starts_with("\xEF\xBB\xBF")) at = 3;
  while (at < head.size() && static_cast<unsigned char>(head[at]) <= 0x20) ++at;
  if (at < head.size() && head[at] == '<') return true;
  return ToLower(headers).find("content-type: text/html") != Text::npos;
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

}  // namespace

bool HoldsPdf(const std::string& path) {
  const UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = owned.get();
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char start[kPdfSignature.size()];
  std::size_t got = 0;
  while (got < sizeof start) {
    const ssize_t n = ::read(fd, start + got, sizeof start - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(start, sizeof start) == kPdfSignature;
}

Text FileUrlOf(const HarvestRow& row) {
  const Text& link = row.link();
  if (link.empty() || link == kFetchingStatus) return {};
  const RowOutcome& outcome = row.outcome();
  if (!outcome.finalUrl.empty()) return ResolveUrl(outcome.finalUrl, link);
  if (!outcome.pageUrl.empty()) return ResolveUrl(outcome.pageUrl, link);
  if (!outcome.host.empty()) return ResolveUrl(ConcatTexts(MirrorBaseUrl(outcome.host), row.doi()), link);
  return ResolveUrl("http:", link);
}

FileOutcome FetchFile(std::string_view url, const std::string& folder, std::string_view name,
                      const FetchFileOptions& options) {
  BodyWriter writer{.folder = folder, .name = name, .options = options};
  Text headers;
  RequestFailure failure;
  RequestPage(url, {.method = 0,
                    .extraHeaders = Text(kMobileUserAgentHeader),
                    .returnedHeaders = &headers,
                    .completeHeaders = true,
                    .cancel = options.cancel,
                    .deadline = options.limits.deadline,
                    .lowSpeed = options.limits.lowSpeed,
                    .maxBodyBytes = options.limits.maxBodyBytes,
                    .failure = &failure,
                    .proxySetting = options.proxy,
                    .bodySink = [&writer](int status, std::string_view piece) { return writer.Take(status, piece); }});

  FileOutcome outcome;
  if ((options.cancel && options.cancel->IsCancelled()) || failure.error == ERROR_INTERNET_OPERATION_CANCELLED) {
    outcome = FileFailure(FileKind::kStopped, "已停止");
  } else if (!writer.fileError.empty()) {
    outcome = FileFailure(FileKind::kFileError, ConcatTexts("文件错误：", writer.fileError));
  } else if (failure.error == ERROR_INTERNET_BODY_TOO_LARGE) {
    outcome = FileFailure(FileKind::kTooLarge, "文件过大");
  } else if (IsProxyError(failure.error)) {
    outcome = FileFailure(FileKind::kProxyError, ProxyErrorText(failure.error));
  } else if (failure.error != ERROR_SUCCESS) {
    outcome = FileFailure(FileKind::kNetworkError, NetworkErrorText(failure.error));
  } else if (!writer.pdf) {
    outcome = Refusal(failure.httpStatus, headers, writer.head);
  } else {
    std::string error;
    if (writer.file->Commit(&error)) {
      outcome = {.kind = FileKind::kSaved, .reason = "已保存", .bytes = writer.bytes};
    } else {
      outcome = FileFailure(FileKind::kFileError, ConcatTexts("文件错误：", error));
    }
  }
  // Whatever did not end in kSaved takes its temp file with it here.
  writer.file.reset();
  outcome.name = Text(name);
  outcome.url = Text(url);
  return outcome;
}
