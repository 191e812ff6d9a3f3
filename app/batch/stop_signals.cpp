/*
 * Turns SIGINT, SIGTERM and SIGHUP into events read from a nonblocking signalfd while the signals
 * stay blocked. StopSignals remembers the first one seen. Wait and Check drain the descriptor
 * through Read, and the destructor drains it once more before restoring the saved mask.
 */
#include "app/batch/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/files.h"

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void BlockStopSignals(sigset_t* before) {
  const sigset_t set = StopSet();
  // pthread_sigmask cannot fail with a valid how and set.
  pthread_sigmask(SIG_BLOCK, &set, before);
}

void RestoreSignalMask(const sigset_t& before) { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

StopSignals::StopSignals() {
  BlockStopSignals(&before_);
  const sigset_t set = StopSet();
  fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  // On failure fd_ stays negative and the signals stay blocked. Read is then never called, so Wait
  // and Check keep returning 0.
  if (fd_ < 0) error_ = "无法接收停止信号：" + SystemErrorText(errno);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) {
    // What came stays read: unblocking must not let a pending SIGTERM end a
    // caller that runs on (a test in the same process).
    Read();
    ::close(fd_);
  }
  RestoreSignalMask(before_);
}

void StopSignals::Read() {
  // Drains every queued signal: the nonblocking read fails once the queue is empty, and a short
  // read also ends the loop. Only the first signal number is kept; later ones are read and
  // dropped.
  for (;;) {
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd_, &info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info)) return;
    if (first_ == 0) first_ = static_cast<int>(info.ssi_signo);
  }
}

int StopSignals::Wait(int timeoutMs, int wake) {
  if (fd_ < 0) return first_;
  pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
  // With wake < 0 only the signalfd is polled. A readable wake just returns without reading it,
  // leaving first_ as it was.
  const int n = ::poll(fds, wake >= 0 ? 2 : 1, timeoutMs);
  if (n > 0 && (fds[0].revents & POLLIN) != 0) Read();
  return first_;
}

int StopSignals::Check() {
  if (fd_ >= 0) Read();
  return first_;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return std::to_string(signal);
  }
}
