// A file descriptor with one owner, closed when the owner goes.
//
//   OwnedFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) return Fail(errno);
//   ... ::read(fd.get(), ...) ...
//   if (!fd.Close()) return Fail(errno);   // a written file's close can be the first word of a failure
#pragma once

#include <unistd.h>

#include <utility>

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Closes the descriptor now; false (errno set) when close failed. The
  // descriptor is gone either way. True when there was none.
  bool Close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

  // Hands the descriptor to the caller, who closes it.
  int Release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor, if any, ignoring the result: for a descriptor
  // only read from, or one whose failure is already being reported.
  void Reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};
