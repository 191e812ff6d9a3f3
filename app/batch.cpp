#include "app/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "app/settings.h"
#include "harvest/download.h"
#include "harvest/export.h"
#include "harvest/intake.h"
#include "harvest/mirror.h"
#include "harvest/progress.h"
#include "runtime/files.h"
#include "runtime/owned_fd.h"
#include "store/store.h"
#include "text/printable.h"

namespace {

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

// The signals that stop a run: Ctrl-C, a polite kill, and the terminal
// going away (SIGHUP is taken as SIGTERM is).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signals cancel the run and are noted until the command ends: the
// handler writes to a pipe, and a thread of ours turns the byte into
// a stop of the run under way, which takes locks a handler must not. A signal during the
// export is noted too, and the export goes on, so both files are always
// written whole. The handlers stay installed afterwards, doing nothing: the
// process is ending, and a signal in between must not cut it short.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> stop) : stop_(std::move(stop)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      error_ = "cannot watch for stop signals: " + SystemErrorText(errno);
      return;
    }
    readEnd_ = std::make_unique<OwnedFd>(fds[0]);
    writeEnd_ = std::make_unique<OwnedFd>(fds[1]);
    // The watcher blocks on its end.
    const int flags = ::fcntl(readEnd_->get(), F_GETFL);
    if (flags < 0 || ::fcntl(readEnd_->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error_ = "cannot watch for stop signals: " + SystemErrorText(errno);
      return;
    }
    watcher_ = std::thread([this] { Watch(); });
    g_signalPipe.store(writeEnd_->get());
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The export's writes go on through a signal.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
      if (::sigaction(signal, &action, nullptr) != 0) {
        error_ = "cannot watch for stop signals: " + SystemErrorText(errno);
        return;
      }
    }
  }
  ~StopSignals() {
    g_signalPipe.store(-1);
    // The watcher reads the end of the pipe and returns.
    if (writeEnd_) writeEnd_->Reset();
    if (watcher_.joinable()) watcher_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Why the signals cannot be watched; "" when they are.
  const std::string& error() const { return error_; }
  // The first stop signal that came so far; 0 when none did.
  int signal() const { return signal_.load(); }

 private:
  void Watch() {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(readEnd_->get(), &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return;
      int none = 0;
      signal_.compare_exchange_strong(none, byte);
      stop_();
    }
  }

  std::function<void()> stop_;
  std::unique_ptr<OwnedFd> readEnd_;
  std::unique_ptr<OwnedFd> writeEnd_;
  std::thread watcher_;
  std::atomic<int> signal_{0};
  std::string error_;
};

// Where the files go without --out: the program's folder when this process
// may write there, else the current folder (an installed program's folder
// belongs to the system).
Text DefaultOutFolder() {
  Text folder = RunDirectory();
  if (::access(folder.c_str(), W_OK) == 0) return folder;
  std::string current(4096, '\0');
  if (::getcwd(current.data(), current.size()) == nullptr) return Text(".");
  current.resize(std::char_traits<char>::length(current.c_str()));
  return current;
}

// The output folder's store, holding list's rows from now on: rows whose DOI
// has a link there get it and are left out of *visit, which names the rest.
// Null when no store can be used; the run then goes on without one, and err
// says why.
std::unique_ptr<Store> OpenResultStore(const Text& folder, bool fresh, HarvestList& list, std::vector<int>* visit,
                                       std::ostream& err) {
  const std::string path = ConcatTexts(folder, "/", kListFileName);
  StoreOpening opening = OpenStore(path);
  if (!opening.movedAsideTo.empty()) {
    err << "doi-harvest: " << path << " could not be used (" << opening.movedReason << "), moved to "
        << opening.movedAsideTo << "\n";
  }
  std::string error;
  std::unique_ptr<Store> store = std::move(opening.store);
  if (store && fresh && !store->Reset(&error)) store.reset();
  if (!store) {
    err << "doi-harvest: results are not kept in " << path << ": "
        << (opening.error.empty() ? error : opening.error) << "\n";
    for (int row = 0; row < GetRowCount(list); ++row) visit->push_back(row);
    return nullptr;
  }
  std::vector<StoreRow> rows;
  rows.reserve(list.rows.size());
  int skipped = 0;
  for (int row = 0; row < GetRowCount(list); ++row) {
    const std::string_view doi = CellText(list, row, 0);
    std::optional<LastResult> last = store->LookupLink(doi, nullptr);
    StoredResult kept;
    if (last && !last->link.empty()) {
      // The row stands in the report as the run that found its link left it.
      RowOutcome found = FoundEarlier(last->mirror, last->timeMs);
      SetCellText(list, row, 1, last->link);
      found.pageUrl = last->pageUrl;
      list.rows[static_cast<std::size_t>(row)].outcome = found;
      kept = {.link = last->link,
              .outcome = static_cast<int>(found.kind),
              .reason = found.reason,
              .host = found.host,
              .timeMs = last->timeMs,
              .pageUrl = last->pageUrl};
      ++skipped;
    } else {
      visit->push_back(row);
    }
    rows.push_back({.doi = std::string(doi), .result = std::move(kept)});
  }
  if (!store->ReplaceRows(rows, &error)) {
    err << "doi-harvest: results are not kept in " << path << ": " << error << "\n";
    return nullptr;
  }
  err << "doi-harvest: skipped " << skipped << " of " << GetRowCount(list) << " rows, their DOIs already have a link in "
      << path << "\n";
  return store;
}

// Standard output and error may be pipes whose reader goes away (`| head`,
// `| true`): a write then fails with EPIPE instead of killing the process,
// and the run and its files go on.
bool IgnoreBrokenPipes(std::ostream& err) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) == 0) return true;
  err << "doi-harvest: cannot ignore SIGPIPE: " << SystemErrorText(errno) << "\n";
  return false;
}

// The links the run found, one per line, for a links file that could not be
// written: collected is that file's text, each entry after a CR LF.
void PrintLinks(std::ostream& out, std::string_view collected) {
  for (const Text& link : SplitText(collected, "\r\n")) {
    if (!link.empty()) out << link << "\n";
  }
}

// What a download tells the batch command: each file's outcome into the
// list and the store (a file in flight is noted before its transfer, so a
// kill leaves a trace of it), and a line per file on err.
DownloadHooks DownloadHooksFor(HarvestList& list, Store* store, std::ostream& err) {
  const auto keep = [store, &err](int row, const FileOutcome& file) {
    if (!store) return;
    std::string error;
    if (!store->SetRowFile(row, {.outcome = static_cast<int>(file.kind), .reason = file.reason, .name = file.name},
                           &error)) {
      err << "doi-harvest: results are not kept in " << store->Path() << ": " << error << "\n";
    }
  };
  return {.fileStarted = [keep](int row, int, int, const FileOutcome& planned) { keep(row, planned); },
          .fileDone =
              [&list, &err, keep](const FileResult& result) {
                list.rows[static_cast<std::size_t>(result.row)].file = result.outcome;
                keep(result.row, result.outcome);
                if (!err) return;
                const FileOutcome& file = result.outcome;
                err << "[" << result.done << "/" << result.total << "] "
                    << PrintableText(CellText(list, result.row, 0)) << ": " << file.reason;
                if (FileIsThere(file.kind)) err << ", " << kPdfFolderName << "/" << PrintableText(file.name);
                if (file.kind == FileKind::kSaved) err << " (" << file.bytes << " bytes)";
                if (!FileIsThere(file.kind)) err << " <" << PrintableText(file.url) << ">";
                err << std::endl;
              }};
}

}  // namespace

int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams) {
  if (!IgnoreBrokenPipes(err)) return 1;
  const Text setting = ChooseMirrorHost(line.mirror, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
  if (setting.empty()) {
    return ReportUsageError(err, std::string("no mirror set: give --mirror HOST or set ") + kMirrorEnvironmentVariable);
  }
  TextList hosts;
  std::string why;
  if (!ParseMirrorHosts(setting, &hosts, &why)) {
    return ReportUsageError(err, "invalid mirror \"" + setting + "\": " + why);
  }

  const std::string& input = line.files.front();
  std::string readError;
  HarvestList list;
  if (!OnFileDropped(list, input, &readError)) {
    err << "doi-harvest: cannot read " << input << ": " << readError << "\n";
    return 1;
  }
  // Before the first request, not after hours of them.
  const Text folder = line.outDir ? *line.outDir : DefaultOutFolder();
  std::string folderError;
  if (!CheckFolderWritable(folder, &folderError)) {
    err << "doi-harvest: cannot write into " << folder << ": " << folderError << "\n";
    return 1;
  }

  std::vector<int> visit;
  const std::unique_ptr<Store> store = OpenResultStore(folder, line.fresh, list, &visit, err);

  RunProgress progress;
  bool storeFailing = false;
  // Each row's result is committed before its pause: a kill loses at most
  // the row in flight.
  const auto keep = [&](const RowResult& result) {
    if (!store) return;
    const std::string_view link = CellText(list, result.row, 1);
    if (link == kFetchingStatus) return;
    std::string error;
    const bool kept = store->SetRowResult(result.row,
                                          {.link = std::string(link),
                                           .outcome = static_cast<int>(result.outcome.kind),
                                           .reason = result.outcome.reason,
                                           .host = result.outcome.host,
                                           .timeMs = RequestedAtMs(result.outcome),
                                           .pageUrl = result.outcome.pageUrl},
                                          &error);
    if (!kept && !storeFailing) err << "doi-harvest: results are not kept in " << store->Path() << ": " << error << "\n";
    storeFailing = !kept;
  };
  CollectionRun run(list, MirrorsOf(hosts),
                    {.linkChanged = [&list](int row, const Text& cell) { SetCellText(list, row, 1, cell); },
                     .waiting =
                         [&](int row, std::string_view host, int secondsLeft) {
                           if (!err) return;
                           err << "[" << row + 1 << "] " << host << " asks to wait: retry in " << secondsLeft
                               << " s" << std::endl;
                         },
                     .rowDone =
                         [&](const RowResult& row) {
                           progress.Add(row);
                           list.rows[static_cast<std::size_t>(row.row)].outcome = row.outcome;
                           keep(row);
                           // A failed write (the reader went away) ends the
                           // progress lines, not the run.
                           if (!err) return;
                           err << "[" << row.visited << "/" << row.total << "] "
                               << PrintableText(CellText(list, row.row, 0)) << ": "
                               << (row.found ? "found" : "no link") << ", " << row.outcome.reason << " ("
                               << row.outcome.host << "), about " << FormatDuration(progress.TimeLeft()) << " left"
                               << std::endl;
                         }},
                    seams, std::move(visit));
  // The signals stop whichever run is under way: the collection, or the
  // download after it.
  std::mutex runsMutex;
  DownloadRun* downloading = nullptr;
  StopSignals stopSignals([&] {
    std::lock_guard lock(runsMutex);
    run.Cancel();
    if (downloading) downloading->Cancel();
  });
  if (!stopSignals.error().empty()) {
    err << "doi-harvest: " << stopSignals.error() << "\n";
    return 1;
  }
  const RunSummary summary = run.Execute();

  Text collected;
  TextList failures = ExportLinks(list, folder, &collected);
  for (const Text& failure : failures) err << "doi-harvest: " << failure << "\n";
  // Nothing found is lost: what the links file would hold goes to stdout.
  if (!failures.empty()) PrintLinks(out, collected);

  // A signal during the export counts too: the run was interrupted.
  const int signal = stopSignals.signal();
  const bool held = !summary.heldAt.empty();
  if (held) err << "doi-harvest: stopped: " << summary.heldAt << std::endl;
  out << (signal || held ? "stopped" : "done") << ": visited " << summary.visited << " of " << GetRowCount(list)
      << " rows, found " << summary.found << " links in " << FormatDuration(progress.Elapsed()) << " ("
      << FormatCounts(progress.counts()) << "); files in " << folder << std::endl;

  bool downloadHeld = false;
  bool downloadFailed = false;
  if (line.download && !stopSignals.signal()) {
    DownloadRun download(list, JoinPath(folder, kPdfFolderName), DownloadHooksFor(list, store.get(), err),
                         {.delay = seams.delay});
    {
      std::lock_guard lock(runsMutex);
      downloading = &download;
    }
    // A signal before the pointer was set has been noted: no download then.
    const DownloadSummary files = stopSignals.signal() ? DownloadSummary{} : download.Execute();
    {
      std::lock_guard lock(runsMutex);
      downloading = nullptr;
    }
    if (!files.folderError.empty()) err << "doi-harvest: " << files.folderError << std::endl;
    if (!files.heldAt.empty()) err << "doi-harvest: stopped: " << files.heldAt << std::endl;
    out << "保存 " << files.saved << " 个 PDF，跳过 " << files.skipped << " 个，失败 " << files.failed << " 个"
        << std::endl;
    downloadHeld = !files.heldAt.empty();
    downloadFailed = !files.folderError.empty();
    // The report again, now with what became of each file.
    const TextList reportFailures = ExportLinks(list, folder, &collected);
    for (const Text& failure : reportFailures) err << "doi-harvest: " << failure << "\n";
    failures.insert(failures.end(), reportFailures.begin(), reportFailures.end());
  }

  if (!failures.empty() || downloadFailed) return 1;
  if (const int stopped = stopSignals.signal()) return 128 + stopped;
  if (held || downloadHeld) return kHeldExitCode;
  return 0;
}
