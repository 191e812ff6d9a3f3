#include "app/batch/batch.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "app/batch/batch_output.h"
#include "app/batch/program_folder.h"
#include "app/batch/settings.h"
#include "app/batch/stop_signals.h"
#include "domain/doi.h"
#include "engine/export.h"
#include "domain/intake.h"
#include "engine/job_feed.h"
#include "listfile/list_store.h"
#include "domain/mirror.h"
#include "runtime/file_chunks.h"
#include "runtime/files.h"
#include "runtime/owned_fd.h"
#include "runtime/system_error.h"
#include "text/printable.h"

namespace {

// Where the files go without --out: the program's folder when it may take
// them (a build tree), else the current folder (an installed program's
// folder belongs to the system).
Text DefaultOutFolder() {
  if (std::optional<Text> own = ProgramFolderForFiles(RunDirectory())) return *own;
  std::string current(4096, '\0');
  if (::getcwd(current.data(), current.size()) == nullptr) return Text(".");
  current.resize(std::char_traits<char>::length(current.c_str()));
  return current;
}

// Standard output and error may be pipes whose reader goes away (`| head`,
// `| true`): a write then fails with EPIPE instead of killing the process.
// A file size limit (ulimit -f) makes a write fail with EFBIG, reported as
// any write error, instead of killing the process without a word.
bool IgnoreSignal(int signal, std::ostream& err) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(signal, &ignore, nullptr) == 0) return true;
  err << "doi-harvest：无法忽略信号 " << signal << "：" << SystemErrorText(errno) << "\n";
  return false;
}

// The links the job found, one per line, for a links file that could not
// be written: collected is that file's text, each entry after a CR LF.
void PrintLinks(std::ostream& out, std::string_view collected) {
  for (const Text& link : SplitText(collected, "\r\n")) {
    if (!link.empty()) out << link << "\n";
  }
}

// The pdf folder can take files: it is a writable folder, or there is none
// yet and nothing else has its name (the output folder was found writable).
bool CheckPdfFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (ec) {
    *error = SystemErrorText(ec);
    return false;
  }
  if (status.type() != std::filesystem::file_type::directory) {
    *error = "不是文件夹";
    return false;
  }
  return CheckFolderWritable(folder, error);
}

// Makes folder with its missing parents (mkdir -p) when nothing has its
// name; anything there already is left for the write check to judge.
bool MakeMissingFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::not_found) return true;
  std::filesystem::create_directories(folder, ec);
  if (!ec) return true;
  *error = SystemErrorText(ec);
  return false;
}

// "第 3 行（10.1/x）、第 7 行（10.1/y）", the first ten, then how many more.
std::string NameRows(const std::vector<std::int64_t>& indexes, RowsView rows) {
  std::string names;
  std::size_t named = 0;
  for (const std::int64_t index : indexes) {
    if (named == 10) {
      names += " 等共 " + std::to_string(indexes.size()) + " 行";
      break;
    }
    if (!names.empty()) names += "、";
    // The job's rows are the whole list: an index is a place.
    const auto place = static_cast<std::size_t>(index);
    names += "第 " + std::to_string(index + 1) + " 行（" + (place < rows.size() ? PrintableText(rows[place].doi()) : "") + "）";
    ++named;
  }
  return names;
}

// Said once the whole list is in: "共 3 行", and with a list file how many
// rows stand and why: "，保留 2 行上次的结果，不再请求（找到链接 2 行）".
std::string KeptLine(const JobProgress& p, bool stored) {
  std::string line = "doi-harvest：共 " + std::to_string(p.rows) + " 行";
  if (!stored) return line;
  line += "，保留 " + std::to_string(p.KeptTotal()) + " 行上次的结果，不再请求";
  std::string reasons;
  for (const KeptReason reason : {KeptReason::kFound, KeptReason::kNoButton, KeptReason::kBadLink, KeptReason::kGone}) {
    const std::int64_t n = p.kept[static_cast<std::size_t>(reason)];
    if (n == 0) continue;
    if (!reasons.empty()) reasons += "，";
    reasons += std::string(KeptReasonText(reason)) + " " + std::to_string(n) + " 行";
  }
  if (!reasons.empty()) line += "（" + reasons + "）";
  return line;
}

struct OpenedStore {
  std::unique_ptr<ListStore> store;
  int exitCode = 0;          // not 0: end with it now
  std::string notSaved;      // why this run's results will not be kept
};

// The output folder's store, locked for this process, emptied with --fresh.
OpenedStore OpenBatchStore(const Text& folder, const CommandLine& line, BatchPrinter& printer,
                           StoreThread::WriteReport report) {
  const std::string path = JoinPath(folder, kListFileName);
  ListStoreOpening opening = OpenListStore(path, {.report = std::move(report)});
  OpenedStore opened;
  if (opening.heldBy != 0) {
    printer.Message("doi-harvest：另一个 doi-harvest 正在使用 " + folder + "（pid " +
                    (opening.heldBy > 0 ? std::to_string(opening.heldBy) : std::string("未知")) + "）");
    opened.exitCode = kStoreInUseExitCode;
    return opened;
  }
  if (!opening.movedAsideTo.empty()) {
    printer.Message("doi-harvest：" + path + " 无法使用（" + opening.movedReason + "），已移到 " + opening.movedAsideTo +
                    "，从空列表开始");
  }
  if (!opening.store) {
    opened.notSaved = opening.error;
    printer.Message("doi-harvest：结果不能保存到 " + path + "：" + opening.error + "；本次结果只写入导出的文件");
    return opened;
  }
  if (opening.store->readOnly()) {
    opened.notSaved = "只能读取 " + path + "（" + opening.readOnlyReason + "）";
    printer.Message("doi-harvest：" + path + " 只能读取，不能写入（" + opening.readOnlyReason +
                    "）：已有的结果照旧保留，本次结果只在内存中");
  }
  std::string error;
  if (line.fresh && !opening.store->readOnly() && !opening.store->Reset(&error)) {
    printer.Message("doi-harvest：无法清空 " + path + "：" + error);
  }
  opened.store = std::move(opening.store);
  return opened;
}

// The job's list: the DOI file's lines, when one is given, then the DOIs of
// each --extract file, each once among them (the first spelling kept), in
// the order found. Each extract file is said with how many DOIs it gave.
LineSource CollectLines(const CommandLine& line, BatchPrinter& printer) {
  return [&line, &printer](const std::function<bool(TextList&&)>& onBatch, std::string* error) {
    bool stopped = false;
    const auto handOver = [&](TextList&& lines) {
      stopped = !onBatch(std::move(lines));
      return !stopped;
    };
    if (!line.files.empty() && !DoiFileLines(line.files.front())(handOver, error)) return false;
    std::unordered_set<Text, DoiHash, DoiEqual> seen;
    for (const std::string& file : line.extract) {
      if (stopped) return true;
      std::int64_t taken = 0;
      // A DOI ends at a line end, so each batch of lines is searched alone.
      const auto extract = [&](TextList&& lines) {
        TextList dois = ExtractDois(JoinTexts(lines, "\n"));
        std::erase_if(dois, [&seen](const Text& doi) { return !seen.insert(doi).second; });
        taken += static_cast<std::int64_t>(dois.size());
        return dois.empty() || handOver(std::move(dois));
      };
      if (!ReadDoiFile(file, extract, error)) {
        if (error) *error = file + "：" + *error;
        return false;
      }
      if (!stopped) printer.Message("doi-harvest：从 " + file + " 取得 " + std::to_string(taken) + " 个 DOI");
    }
    return true;
  };
}

// The proxy of pages and files (ChooseProxy); a value that is no proxy URL
// is a usage error naming where it came from.
std::optional<ProxySetting> CollectProxy(const CommandLine& line, std::ostream& err, int* status) {
  const char* variable = std::getenv(kProxyEnvironmentVariable);
  ProxySetting proxy;
  std::string why;
  if (ChooseProxy(line.proxy, line.noProxy, variable, LoadSavedProxy(), &proxy, &why)) return proxy;
  const bool fromOption = line.proxy && !line.proxy->empty();
  const std::string value = fromOption ? *line.proxy : std::string(variable ? variable : "");
  *status = ReportUsageError(err, std::string("代理地址无效（") + (fromOption ? "--proxy" : kProxyEnvironmentVariable) +
                                      "）“" + PrintableText(value) + "”：" + why);
  return std::nullopt;
}

JobHooks PrintingHooks(BatchPrinter& printer, Job*& job, std::atomic<bool>& ended, JobSummary& summary,
                       int endedFd) {
  return {.waiting = [&printer](std::int64_t index, std::string_view host,
                                int secondsLeft) { printer.Waiting(index, host, secondsLeft); },
          .rowDone = [&printer, &job](const RowDone& done) { printer.RowDone(done, job->Progress()); },
          .fileProgress = [&printer, &job](std::int64_t, std::uint64_t) { printer.Progress(job->Progress()); },
          .fileDone = [&printer, &job](const FileDone& done) { printer.FileDone(done, job->Progress()); },
          .ended =
              [&ended, &summary, endedFd](const JobSummary& s) {
                summary = s;
                ended = true;
                const std::uint64_t one = 1;
                // Unwritten, the main thread still sees ended at its next tick.
                if (endedFd >= 0) (void)!::write(endedFd, &one, sizeof one);
              }};
}

}  // namespace

int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams) {
  // First: a stop signal from here on is read, not lost.
  StopSignals signals;
  if (!signals.error().empty()) {
    err << "doi-harvest：" << signals.error() << "\n";
    return 1;
  }
  if (!IgnoreSignal(SIGPIPE, err) || !IgnoreSignal(SIGXFSZ, err)) return 1;
  const Text setting = ChooseMirrorHost(line.mirror, std::getenv(kMirrorEnvironmentVariable), LoadSavedMirror());
  if (setting.empty()) {
    return ReportUsageError(err, std::string("未设置镜像：请用 --mirror 主机，或设置 ") + kMirrorEnvironmentVariable);
  }
  TextList hosts;
  std::string why;
  if (!ParseMirrorHosts(setting, &hosts, &why)) return ReportUsageError(err, "镜像地址无效“" + setting + "”：" + why);

  int usage = 0;
  const std::optional<ProxySetting> proxy = CollectProxy(line, err, &usage);
  if (!proxy) return usage;

  // Everything that can refuse the job does so before the first request.
  std::vector<std::string> inputs = line.files;
  inputs.insert(inputs.end(), line.extract.begin(), line.extract.end());
  for (const std::string& input : inputs) {
    if (!ReadFileChunks(input, [](std::string_view) { return false; }, &why)) {
      err << "doi-harvest：无法读取 " << input << "：" << why << "\n";
      return 1;
    }
  }
  const Text folder = line.outDir ? *line.outDir : DefaultOutFolder();
  if (line.outDir && !MakeMissingFolder(folder, &why)) {
    err << "doi-harvest：无法建立文件夹 " << folder << "：" << why << "\n";
    return 1;
  }
  if (!CheckFolderWritable(folder, &why)) {
    err << "doi-harvest：无法写入文件夹 " << folder << "：" << why << "\n";
    return 1;
  }
  const std::string pdfFolder = JoinPath(folder, kPdfFolderName);
  if (line.download && !CheckPdfFolder(pdfFolder, &why)) {
    err << "doi-harvest：无法写入 PDF 文件夹 " << pdfFolder << "：" << why << "\n";
    return 1;
  }

  BatchPrinter printer(err, seams.terminal.value_or(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1));
  std::atomic<bool> storeFailing{false};
  OpenedStore opened = OpenBatchStore(folder, line, printer, [&](const std::string& error) {
    if (error.empty() == !storeFailing.load()) return;
    storeFailing = !error.empty();
    printer.Message(error.empty() ? std::string("doi-harvest：结果又能保存了")
                                  : "doi-harvest：结果暂时未能保存：" + error + "；下一行时再试");
  });
  if (opened.exitCode != 0) return opened.exitCode;

  const JobOptions options{
      .mirrors = MirrorsOf(hosts),
      .download = line.download,
      .pdfFolder = pdfFolder,
      .holdAfter = line.holdAfter,
      .mode = line.fresh ? ResumeMode::kFresh : line.retryAll ? ResumeMode::kRetryAll : ResumeMode::kContinue,
      .proxy = *proxy,
  };
  if (const Text via = options.mirrors.empty() ? Text() : ProxyShownName(*proxy, options.mirrors.front().baseUrl);
      !via.empty()) {
    printer.Message("doi-harvest：经代理 " + via + " 请求镜像");
  }
  Job* running = nullptr;
  std::atomic<bool> ended{false};
  // The main thread sleeps until a stop signal or the job's end; on a
  // terminal it also wakes once a second to count the time left down. A
  // job of hours wakes it no more than that: each wake-up costs a row's
  // worth of CPU on a loaded machine.
  const OwnedFd endedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int tickMs = printer.terminal() ? 1000 : endedFd ? -1 : 1000;
  JobSummary summary;
  Job job(options, PrintingHooks(printer, running, ended, summary, endedFd.get()), seams.job, opened.store.get());
  running = &job;
  job.Start();
  CancelToken stopFeed;
  FeedResult fed;
  std::thread feeder([&] {
    fed = FeedJob(CollectLines(line, printer), job, opened.store.get(), stopFeed);
    if (fed.read && !fed.stopped) printer.Message(KeptLine(job.Progress(), opened.store != nullptr));
  });
  int signal = 0;
  while (!ended) {
    signal = signals.Wait(tickMs, endedFd.get());
    if (signal != 0 && !job.token().IsCancelled()) {
      job.Cancel();
      stopFeed.Cancel();
    }
    printer.Progress(job.Progress());
  }
  feeder.join();
  job.Wait();
  printer.EndProgress();
  const JobProgress progress = job.Progress();

  const RowsView rows = job.Rows();
  Text collected;
  const TextList failures = ExportLinks(rows, folder, &collected);
  for (const Text& failure : failures) err << "doi-harvest：" << failure << "\n";
  // Nothing found is lost: what the links file would hold goes to stdout.
  if (!failures.empty()) PrintLinks(out, collected);

  if (!fed.read && !fed.stopped) err << "doi-harvest：无法读完 " << fed.error << "\n";
  if (!summary.heldAt.empty()) err << "doi-harvest：已停止：" << summary.heldAt << std::endl;
  // A signal during the export counts too: the job was interrupted.
  signal = signals.Check();
  const bool stopped = signal != 0 || !summary.heldAt.empty() || !fed.read;
  out << (stopped ? "已停止" : "完成") << "：共 " << rows.size() << " 行，请求 " << progress.Requested() << " 行，保留 "
      << progress.KeptTotal() << " 行，找到 " << progress.counts.found << " 个链接，用时 "
      << FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(JobProgress::Clock::now() - progress.started))
      << "（" << FormatCounts(progress.counts) << "）；文件在 " << folder << std::endl;
  if (line.download) {
    out << "保存 " << progress.filesSaved << " 个 PDF，跳过 " << progress.filesThere << " 个，失败 " << progress.filesFailed
        << " 个" << std::endl;
  }

  std::string notSaved = opened.notSaved;
  if (notSaved.empty() && !summary.unstored.empty()) notSaved = summary.storeError;
  const bool worked = progress.asked > 0 || progress.filesSaved + progress.filesFailed > 0 || !summary.unstored.empty();
  const bool lost = !notSaved.empty() && worked;
  if (lost) {
    err << "doi-harvest：本次结果未能保存：" << notSaved << std::endl;
    if (!summary.unstored.empty()) err << "doi-harvest：未保存的行：" << NameRows(summary.unstored, rows) << std::endl;
  }

  if (!failures.empty() || !fed.read) return 1;
  if (signal != 0) return 128 + signal;
  if (lost) return kNotSavedExitCode;
  if (!summary.heldAt.empty()) return kHeldExitCode;
  return 0;
}
