/*
 * Gathers the whole-file read, a test that a folder takes a written byte, a symlink check, the
 * executable's folder and path joining. Failures become the system's reason text through Fail, and
 * every descriptor is an OwnedFd, so each early return closes it.
 */
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/owned_fd.h"

namespace {

bool Fail(std::string* error, int err) {
  if (error) *error = SystemErrorText(err);
  return false;
}

}  // namespace

Bytes ReadFileBytes(const std::string& path, std::string* error) {
  if (error) error->clear();
  const OwnedFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = owned.get();
  if (!owned) {
    Fail(error, errno);
    return Bytes();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Fail(error, errno);
    return Bytes();
  }
  if (!S_ISREG(st.st_mode)) {
    // A folder reports EISDIR; a FIFO, device or socket reports EINVAL.
    Fail(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return Bytes();
  }

  Bytes out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    // The buffer starts at the stat size, so a file reporting size 0 grows to 65536 bytes on the
    // first pass; the resize after the loop trims to what was read.
    if (filled == out.size()) out.resize(out.size() + 64 * 1024);  // the file grew, or /proc-like
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(error, errno);
      return Bytes();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

bool NoSymlinkAt(const std::string& path, std::string* error) {
  struct stat st {};
  // A failed lstat, a missing path among them, counts as free of a link.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  if (error) error->assign(kSymlinkRefused);
  return false;
}

bool CheckFolderWritable(const std::string& folder, std::string* error) {
  std::string temp = JoinPath(folder, ".doi-harvest-check.XXXXXX");
  OwnedFd fd(::mkstemp(temp.data()));
  if (!fd) return Fail(error, errno);
  int err = 0;
  // A byte on the disk, not only a name: a full disk still has room for an
  // empty file.
  errno = 0;
  if (::write(fd.get(), "x", 1) != 1) {
    // A short write that leaves errno at 0 is taken as a full disk.
    err = errno == 0 ? ENOSPC : errno;
  } else if (::fsync(fd.get()) != 0) {
    err = errno;
  }
  // The first failure is the one reported; the unlink still runs after a failed write, so the
  // probe file is removed.
  if (!fd.Close() && err == 0) err = errno;
  if (::unlink(temp.c_str()) != 0 && err == 0) err = errno;
  if (err != 0) return Fail(error, err);
  if (error) error->clear();
  return true;
}

Text RunDirectory() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return Text(".");
  buffer.resize(static_cast<std::size_t>(n));
  const std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return Text(".");
  // An executable at the root gives "/", not an empty text.
  if (slash == 0) return Text("/");
  return buffer.substr(0, slash);
}

Text JoinPath(std::string_view dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return ConcatTexts(dir, name);
  return ConcatTexts(dir, "/", name);
}
