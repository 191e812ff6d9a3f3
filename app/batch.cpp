#include "app/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <system_error>
#include <thread>

#include "app/settings.h"
#include "harvest/export.h"
#include "harvest/intake.h"
#include "harvest/mirror.h"
#include "harvest/progress.h"
#include "runtime/files.h"

namespace {

// The system's reason for errno value e; thread-safe, unlike strerror.
std::string Reason(int e) { return std::error_code(e, std::generic_category()).message(); }

// A file descriptor with one owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The write end of the stop-signal pipe, -1 when none; read by the handler.
std::atomic<int> g_signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

// Async-signal-safe: one byte, the signal's number, into the pipe. A full
// pipe drops the byte; the run is being cancelled anyway.
extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;
  const int fd = g_signalPipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// SIGINT and SIGTERM cancel one run while it lasts: the handler writes to a
// pipe, and a thread of ours turns the byte into run.Cancel(), which takes
// locks a handler must not. The old handlers come back at the end.
class StopSignals {
 public:
  explicit StopSignals(CollectionRun& run) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      error_ = "cannot watch for stop signals: " + Reason(errno);
      return;
    }
    readEnd_ = std::make_unique<OwnedFd>(fds[0]);
    writeEnd_ = std::make_unique<OwnedFd>(fds[1]);
    // The watcher blocks on its end.
    const int flags = ::fcntl(readEnd_->get(), F_GETFL);
    if (flags < 0 || ::fcntl(readEnd_->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error_ = "cannot watch for stop signals: " + Reason(errno);
      return;
    }
    watcher_ = std::thread([this, &run] { Watch(run); });
    g_signalPipe.store(writeEnd_->get());
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &oldInt_) != 0) {
      error_ = "cannot watch for stop signals: " + Reason(errno);
      return;
    }
    intInstalled_ = true;
    if (::sigaction(SIGTERM, &action, &oldTerm_) != 0) {
      error_ = "cannot watch for stop signals: " + Reason(errno);
      return;
    }
    termInstalled_ = true;
  }
  ~StopSignals() {
    // A signal from now on gets the old handling.
    if (intInstalled_) ::sigaction(SIGINT, &oldInt_, nullptr);
    if (termInstalled_) ::sigaction(SIGTERM, &oldTerm_, nullptr);
    g_signalPipe.store(-1);
    // The watcher reads the end of the pipe and returns.
    if (writeEnd_) writeEnd_->Reset();
    if (watcher_.joinable()) watcher_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Why the signals cannot be watched; "" when they are.
  const std::string& error() const { return error_; }
  // The first stop signal that came; 0 when none did.
  int signal() const { return signal_.load(); }

 private:
  void Watch(CollectionRun& run) {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(readEnd_->get(), &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return;
      int none = 0;
      signal_.compare_exchange_strong(none, byte);
      run.Cancel();
    }
  }

  std::unique_ptr<OwnedFd> readEnd_;
  std::unique_ptr<OwnedFd> writeEnd_;
  std::thread watcher_;
  std::atomic<int> signal_{0};
  std::string error_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  bool intInstalled_ = false;
  bool termInstalled_ = false;
};

}  // namespace

int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams) {
  const Text host = ChooseMirrorHost(line.mirror, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
  if (host.empty()) {
    return ReportUsageError(err, std::string("no mirror set: give --mirror HOST or set ") + kMirrorEnvironmentVariable);
  }
  std::string why;
  if (!CheckMirrorHost(host, &why)) return ReportUsageError(err, "invalid mirror \"" + host + "\": " + why);

  const std::string& input = line.files.front();
  std::string readError;
  HarvestList list;
  AppendDoiLines(list, ReadFileBytes(input, &readError));
  if (!readError.empty()) {
    err << "doi-harvest: cannot read " << input << ": " << readError << "\n";
    return 1;
  }

  RunProgress progress;
  RunSummary summary;
  int signal = 0;
  {
    CollectionRun run(list, MirrorBaseUrl(host),
                      {.linkChanged = [&list](int row, const Text& cell) { SetCellText(list, row, 1, cell); },
                       .rowDone =
                           [&](const RowResult& row) {
                             progress.Add(row);
                             err << "[" << row.visited << "/" << row.total << "] " << CellText(list, row.row, 0)
                                 << ": " << (row.found ? "found" : "no link") << ", about "
                                 << FormatDuration(progress.TimeLeft()) << " left" << std::endl;
                           }},
                      seams);
    StopSignals stopSignals(run);
    if (!stopSignals.error().empty()) {
      err << "doi-harvest: " << stopSignals.error() << "\n";
      return 1;
    }
    summary = run.Execute();
    signal = stopSignals.signal();
  }

  const Text folder = line.outDir.value_or(RunDirectory());
  const TextList failures = ExportLinks(list, folder);
  for (const Text& failure : failures) err << "doi-harvest: " << failure << "\n";

  out << (signal ? "stopped" : "done") << ": visited " << summary.visited << " of " << GetRowCount(list)
      << " rows, found " << summary.found << " links in " << FormatDuration(progress.Elapsed()) << std::endl;

  if (!failures.empty()) return 1;
  if (signal) return 128 + signal;
  return 0;
}
