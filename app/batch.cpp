#include "app/batch.h"

#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <ostream>

#include "app/collect.h"
#include "app/export.h"
#include "app/intake.h"
#include "app/mirror.h"
#include "app/progress.h"
#include "app/settings.h"
#include "inet/abort.h"
#include "runtime/files.h"
#include "runtime/report_list.h"

namespace {

volatile sig_atomic_t g_signal = 0;

extern "C" void OnStopSignal(int signal) {
  g_signal = signal;
  SetInternetAbort(true);
}

// Installs the stop-signal handlers for one run; restores what was there
// before when it ends.
class StopSignals {
 public:
  StopSignals() {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    SetInternetAbort(false);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

int UsageError(std::ostream& err, const std::string& message) {
  err << "doi-harvest: " << message << "\n" << UsageText();
  return 2;
}

}  // namespace

void BatchDelay(int ms) {
  const timespec slice{0, 50 * 1000 * 1000};
  for (int waited = 0; waited < ms && g_signal == 0; waited += 50) nanosleep(&slice, nullptr);
}

int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
  const Text host = ChooseMirrorHost(line.mirror, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
  if (host.empty()) {
    return UsageError(err, std::string("no mirror set: give --mirror HOST or set ") + kMirrorEnvironmentVariable);
  }
  std::string why;
  if (!CheckMirrorHost(host, &why)) return UsageError(err, "invalid mirror \"" + host + "\": " + why);

  const std::string& input = line.files.front();
  std::string readError;
  ListModel list("DOI", "下载链接");
  AppendDoiLines(list, ReadFileBytes(input, &readError));
  if (!readError.empty()) {
    err << "doi-harvest: cannot read " << input << ": " << readError << "\n";
    return 1;
  }

  RunProgress progress;
  RunSummary summary;
  int signal = 0;
  {
    StopSignals stopSignals;
    summary = CollectLinks(list, MirrorBaseUrl(host),
                           {.rowDone =
                                [&](const RowResult& row) {
                                  progress.Add(row);
                                  err << "[" << row.visited << "/" << row.total << "] "
                                      << GetCellText(list, row.row, 0) << ": " << (row.found ? "found" : "no link")
                                      << ", about " << FormatDuration(progress.TimeLeft()) << " left" << std::endl;
                                },
                            .stopRequested = [] { return g_signal != 0; }});
    signal = g_signal;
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
