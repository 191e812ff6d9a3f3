#include "runtime/file_chunks.h"

#include "runtime/files.h"
#include "runtime/owned_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

bool Refuse(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// What a path that is no regular file is, for the user.
std::string NotRegularReason(mode_t mode) {
  if (S_ISDIR(mode)) return "不是普通文件（是文件夹）";
  if (S_ISFIFO(mode)) return "不是普通文件（是管道）";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "不是普通文件（是设备）";
  if (S_ISSOCK(mode)) return "不是普通文件（是套接字）";
  return "不是普通文件";
}

std::string TooLargeReason(std::int64_t maxBytes) {
  if (maxBytes % (std::int64_t{1} << 30) == 0) {
    return "文件大于 " + std::to_string(maxBytes >> 30) + " GiB";
  }
  return "文件大于 " + std::to_string(maxBytes) + " 字节";
}

// The type and size decide before anything is read: a FIFO or a device
// would block or never end.
bool CheckStat(const struct stat& st, std::int64_t maxBytes, std::string* error) {
  if (!S_ISREG(st.st_mode)) return Refuse(error, NotRegularReason(st.st_mode));
  if (st.st_size > maxBytes) return Refuse(error, TooLargeReason(maxBytes));
  return true;
}

}  // namespace

bool ReadFileChunks(const std::string& path, const std::function<bool(std::string_view)>& onChunk,
                    std::string* error, const ReadFileChunksOptions& options) {
  if (error) error->clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Refuse(error, SystemErrorText(errno));
  if (!CheckStat(st, options.maxBytes, error)) return false;

  // The path may have been swapped for a FIFO since the check: O_NONBLOCK
  // keeps the open from waiting for a writer, and fstat checks again what
  // was opened.
  const OwnedFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!owned) return Refuse(error, SystemErrorText(errno));
  const int fd = owned.get();
  if (::fstat(fd, &st) != 0) return Refuse(error, SystemErrorText(errno));
  if (!CheckStat(st, options.maxBytes, error)) return false;
  if (options.fileBytes) *options.fileBytes = st.st_size;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Refuse(error, SystemErrorText(errno));
  }

  // A file that grows while it is read is cut at the limit, not read on
  // without end.
  std::int64_t left = options.maxBytes;
  const std::size_t chunkBytes = options.chunkBytes > 0 ? options.chunkBytes : 1;
  const auto buffer = std::make_unique_for_overwrite<char[]>(chunkBytes);
  for (;;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(chunkBytes), left + 1));
    const ssize_t n = ::read(fd, buffer.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refuse(error, SystemErrorText(errno));
    if (n == 0) return true;
    if (n > left) return Refuse(error, TooLargeReason(options.maxBytes));
    left -= n;
    if (!onChunk(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return true;
  }
}
