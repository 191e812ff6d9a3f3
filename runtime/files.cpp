#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Closes the descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool Fail(std::string* error, int err) {
  if (error) *error = SystemErrorText(err);
  return false;
}

}  // namespace

Bytes ReadFileBytes(const std::string& path, std::string* error) {
  if (error) error->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail(error, errno);
    return Bytes();
  }
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Fail(error, errno);
    return Bytes();
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return Bytes();
  }

  Bytes out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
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

bool WriteFileBytes(const std::string& path, std::string_view b, std::string* error) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(error, errno);
  bool ok = true;
  int err = 0;
  {
    FdCloser closer{fd};
    // mkstemp creates the file for the owner alone; give it the mode a new
    // file would get, or keep the mode of the file it replaces.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      mode = old.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
      ok = false;
      err = errno;
    }

    std::size_t done = 0;
    while (ok && done < b.size()) {
      const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        err = errno;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    if (ok && ::fsync(fd) != 0) {
      ok = false;
      err = errno;
    }
    closer.fd = -1;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return Fail(error, err);
  }
  return true;
}

bool CheckFolderWritable(const std::string& folder, std::string* error) {
  std::string temp = JoinPath(folder, ".doi-harvest-check.XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(error, errno);
  int err = 0;
  {
    FdCloser closer{fd};
    // A byte on the disk, not only a name: a full disk still has room for
    // an empty file.
    if (::write(fd, "x", 1) != 1) {
      err = errno == 0 ? ENOSPC : errno;
    } else if (::fsync(fd) != 0) {
      err = errno;
    }
    closer.fd = -1;
    if (::close(fd) != 0 && err == 0) err = errno;
  }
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
  if (slash == 0) return Text("/");
  return buffer.substr(0, slash);
}

Text JoinPath(std::string_view dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return ConcatTexts(dir, name);
  return ConcatTexts(dir, "/", name);
}
