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
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/batch/batch_output.h"
#include "app/batch/program_folder.h"
#include "app/batch/settings.h"
#include "app/batch/stop_signals.h"
#include "domain/doi.h"
#include "engine/export.h"
#include "domain/intake.h"
#include "engine/job_feed.h"
#include "engine/write_back.h"
#include "listfile/list_store.h"
#include "domain/mirror.h"
#include "domain/pdf_name.h"
#include "domain/doi_import.h"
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
// be written: what that file would hold (HasLink).
void PrintLinks(std::ostream& out, RowsView rows) {
  for (const HarvestRow& row : rows) {
    if (HasLink(row)) out << row.link() << "\n";
  }
}

// The pdf folder can take files: it is a writable folder, or there is none
// yet and nothing else has its name (the output folder was found writable).
// A link in its place would take the files out of the output folder.
bool CheckPdfFolder(const std::string& folder, std::string* error) {
  if (!NoSymlinkAt(folder, error)) return false;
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

// Why the last write to stream failed, read from errno right after it; 0
// when the stream took everything.
int WriteFailure(const std::ostream& stream) {
  const int failure = errno;
  if (stream) return 0;
  return failure != 0 ? failure : EIO;
}

// "第 3 行（10.1000/x）、第 7 行（10.1000/y）", the first ten, then how many more.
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
    names += "第 " + std::to_string(index + 1) + " 行（" + (place < rows.size() ? PrintedText(rows[place].doi()) : "") + "）";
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

// The rows a job took in, then the rest of the list as the list file holds
// it (a stop cut the intake short), read in place.
struct ListAsStored {
  RowsView taken;
  const HarvestList& rest;
  RowsView View() const {
    return RowsView(this, taken.size() + rest.rows.size(), [](const void* owner, std::size_t i) -> const HarvestRow& {
      const auto& list = *static_cast<const ListAsStored*>(owner);
      return i < list.taken.size() ? list.taken[i] : list.rest.rows[i - list.taken.size()];
    });
  }
};

struct OpenedStore {
  std::unique_ptr<ListStore> store;
  int exitCode = 0;          // not 0: end with it now
  std::string notSaved;      // why this run's results will not be kept
};

// The output folder's store, locked for this process, emptied with --fresh.
OpenedStore OpenBatchStore(const Text& folder, const CommandLine& line, BatchPrinter& printer,
                           StoreThread::WriteReport report) {
  const std::string path = JoinPath(folder, kListFileName);
  ListStoreOpening opening = OpenListStore(path, {.report = std::move(report), .holder = kCollectHolder});
  OpenedStore opened;
  if (opening.heldBy != 0) {
    printer.Message("doi-harvest：" + InUseMessage(folder, opening.heldBy, opening.holder));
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
// the --extract files, one import (each DOI once among them, the first
// spelling kept), in the order found. Each extract file is said with how
// many DOIs it gave, and the DOI file with the NUL bytes and long lines met.
LineSource CollectLines(const CommandLine& line, BatchPrinter& printer) {
  return [&line, &printer](const LineBatchSink& onBatch, std::string* error) {
    bool stopped = false;
    const auto handOver = [&](TextList&& lines, TextList&& sources) {
      stopped = !onBatch(std::move(lines), std::move(sources));
      return !stopped;
    };
    if (!line.files.empty()) {
      ListNotes notes;
      if (!DoiFileLines(line.files.front(), &notes)(handOver, error)) return false;
      if (const Text said = ListNotesText(notes); !said.empty() && !stopped) {
        printer.Message("doi-harvest：" + line.files.front() + "：" + said);
      }
    }
    DoiImport import;
    for (const std::string& file : line.extract) {
      if (stopped) return true;
      const std::size_t before = import.taken();
      if (!import.TakeFile(file, handOver, error)) {
        if (error) *error = file + "：" + *error;
        return false;
      }
      if (!stopped) {
        printer.Message("doi-harvest：从 " + file + " 取得 " + std::to_string(import.taken() - before) + " 个 DOI");
      }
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

// links: null unless --print-links. A row that took an earlier row's answer
// (同上) prints nothing: its link went out with that row.
JobHooks PrintingHooks(BatchPrinter& printer, LinkPrinter* links, Job*& job, std::atomic<bool>& ended,
                       JobSummary& summary, int endedFd) {
  return {.waiting = [&printer](std::int64_t index, std::string_view host,
                                int secondsLeft) { printer.Waiting(index, host, secondsLeft); },
          .rowDone =
              [&printer, links, &job](const RowDone& done) {
                if (links && !done.sameAs && HasLink(done.row)) links->Print(done.row.link());
                printer.RowDone(done, job->Progress());
              },
          .fileProgress = [&printer, &job](std::int64_t, std::uint64_t) { printer.Progress(job->Progress()); },
          .fileDone = [&printer, &job](const FileDone& done) { printer.FileDone(done, job->Progress()); },
          .holdWaiting = [&printer](const Text& question,
                                    int secondsLeft) { printer.HoldWaiting(question, secondsLeft); },
          .ended =
              [&ended, &summary, endedFd](const JobSummary& s) {
                summary = s;
                ended = true;
                const std::uint64_t one = 1;
                // Unwritten, the main thread still sees ended at its next tick.
                if (endedFd >= 0) (void)!::write(endedFd, &one, sizeof one);
              }};
}

int Collect(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams) {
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
  // The files as they were imported: their copies with the PDFs linked are
  // made only from the same bytes.
  std::vector<ImportedFile> imported;
  if (line.download) {
    for (const std::string& file : line.extract) imported.push_back({file, FileSha256(file)});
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
  const std::string pdfFolder = PdfFolderOf(folder);
  if (line.download && !CheckPdfFolder(pdfFolder, &why)) {
    err << "doi-harvest：无法写入 PDF 文件夹 " << pdfFolder << "：" << why << "\n";
    return 1;
  }

  BatchPrinter printer(err, seams.terminal.value_or(&err == &std::cerr && ::isatty(STDERR_FILENO) == 1));
  std::atomic<bool> storeFailing{false};
  OpenedStore opened = OpenBatchStore(folder, line, printer, [&](const std::string& error) {
    if (error.empty() == !storeFailing.load()) return;
    // Said first: a message that cannot be made (no memory) is tried again
    // with the next write.
    printer.Message(error.empty() ? std::string("doi-harvest：结果又能保存了")
                                  : "doi-harvest：结果暂时未能保存：" + error + "；下一行时再试");
    storeFailing = !error.empty();
  });
  if (opened.exitCode != 0) return opened.exitCode;

  const JobOptions options{
      .mirrors = MirrorsOf(hosts),
      .download = line.download,
      .pdfFolder = pdfFolder,
      .holdAfter = line.holdAfter,
      .holdWaits = line.holdWaits,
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
  LinkPrinter links(out);
  Job job(options, PrintingHooks(printer, line.printLinks ? &links : nullptr, running, ended, summary, endedFd.get()),
          seams.job, opened.store.get());
  running = &job;
  job.Start();
  CancelToken stopFeed;
  FeedResult fed;
  std::thread feeder([&] {
    fed = FeedJob(CollectLines(line, printer), job, opened.store.get(), stopFeed,
                  [&printer](std::int64_t rows) { printer.Intake(rows); });
    if (fed.read && !fed.stopped) printer.Message(KeptLine(job.Progress(), opened.store != nullptr));
  });
  // However this routine ends (a want of memory, thrown), the feeder is
  // stopped and waited for first.
  struct FeederStop {
    std::thread& feeder;
    CancelToken& stop;
    Job& job;
    ~FeederStop() {
      if (!feeder.joinable()) return;
      stop.Cancel();
      job.Cancel();
      feeder.join();
    }
  } feederStop{feeder, stopFeed, job};
  int signal = 0;
  while (!ended) {
    signal = signals.Wait(tickMs, endedFd.get());
    if (signal != 0 && !job.token().IsCancelled()) {
      job.Cancel();
      stopFeed.Cancel();
    }
    printer.Progress(job.Progress());
  }
  // A job that could not go on takes no more rows.
  if (!summary.failure.empty()) stopFeed.Cancel();
  feeder.join();
  job.Wait();
  printer.EndProgress();
  const JobProgress progress = job.Progress();

  if (!summary.failure.empty()) printer.Message("doi-harvest：" + summary.failure + "，已停止");
  const RowsView rows = job.Rows();
  // An intake cut short (a stop, a want of memory, a file that could not be
  // read to its end) leaves the rest of the list in the list file as an
  // earlier run took it in: the files never hold fewer rows than it.
  const bool cutShort = fed.stopped || !fed.read;
  HarvestList rest;
  std::string restError;
  bool restRead = !cutShort || !opened.store;
  try {
    if (!restRead) restRead = opened.store->Restore(&rest, &restError, static_cast<std::int64_t>(rows.size()));
  } catch (const std::bad_alloc&) {
    restError = "内存不足";
  }
  // Part of the rest is no list: the files stay as they were.
  if (!restRead) rest = {};
  if (cutShort) {
    printer.Message(
        "doi-harvest：" +
        (fed.stopped ? "列表读入 " + std::to_string(rows.size()) + " 行时被停止" : "列表未能读完：" + fed.error) + "；" +
        (!opened.store ? std::string("导出的文件只含读入的行")
         : restRead    ? "导出的文件按列表文件写出，共 " + std::to_string(rows.size() + rest.rows.size()) + " 行"
                       : "列表文件其余的行读不出（" + restError + "），导出的文件保持原样"));
  }
  const ListAsStored list{rows, rest};
  const TextList failures = restRead ? ExportLinks(list.View(), folder) : TextList();
  for (const Text& failure : failures) printer.Message("doi-harvest：" + failure);
  std::size_t copiesUnwritten = 0;
  for (const Text& said : WritePdfLinksBack(imported, list.View(), pdfFolder, folder, &copiesUnwritten)) {
    printer.Message("doi-harvest：" + said);
  }
  // Nothing found is lost: what the links file would hold goes to stdout.
  const bool unwritten = !failures.empty() || !restRead;
  int outFailure = links.WriteFailure();
  if (unwritten && outFailure == 0) {
    PrintLinks(out, list.View());
    outFailure = WriteFailure(out);
  }

  if (!summary.heldAt.empty()) printer.Message("doi-harvest：已停止：" + summary.heldAt);
  // A signal during the export counts too: the job was interrupted.
  signal = signals.Check();
  const bool stopped = signal != 0 || !summary.heldAt.empty() || !summary.failure.empty() || !fed.read;
  std::string summaryLines =
      std::string(stopped ? "已停止" : "完成") + "：共 " + std::to_string(rows.size()) + " 行，请求 " +
      std::to_string(progress.Requested()) + " 行，保留 " + std::to_string(progress.KeptTotal()) + " 行，找到 " +
      std::to_string(progress.counts.found) + " 个链接，用时 " +
      FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(JobProgress::Clock::now() - progress.started)) +
      "（" + FormatCounts(progress.counts) + "）；文件在 " + folder;
  if (line.download) {
    summaryLines += "\n保存 " + std::to_string(progress.filesSaved) + " 个 PDF，跳过 " +
                    std::to_string(progress.filesThere) + " 个，失败 " + std::to_string(progress.filesFailed) + " 个";
  }
  // With --print-links standard output holds the links alone.
  if (line.printLinks) {
    printer.Message(summaryLines);
  } else if (outFailure == 0) {
    out << summaryLines << std::endl;
  }
  if (stopped && opened.notSaved.empty() && summary.unstored.empty() && fed.read) {
    std::int64_t links = 0;
    for (const HarvestRow& row : list.View()) links += HasLink(row) ? 1 : 0;
    printer.Message("doi-harvest：" + JoinPath(folder, kListFileName) + " 保存了 " + std::to_string(links) +
                    " 个链接和每行的结果；再次运行同一命令即可继续");
  }
  if (outFailure == 0) outFailure = WriteFailure(out);
  // A reader that went away (| head) ends the printing; any other failure
  // loses what standard output was to hold, the links above included.
  const bool outLost = outFailure != 0 && outFailure != EPIPE;
  if (outLost) {
    printer.Message("doi-harvest：无法写入标准输出：" + SystemErrorText(outFailure) +
                    (unwritten ? "；未能写入文件的链接也没有输出" : ""));
  }

  std::string notSaved = opened.notSaved;
  if (notSaved.empty() && !summary.unstored.empty()) notSaved = summary.storeError;
  const bool worked = progress.asked > 0 || progress.filesSaved + progress.filesFailed > 0 || !summary.unstored.empty();
  const bool lost = !notSaved.empty() && worked;
  if (lost) {
    printer.Message("doi-harvest：本次结果未能保存：" + notSaved);
    if (!summary.unstored.empty()) printer.Message("doi-harvest：未保存的行：" + NameRows(summary.unstored, rows));
  }
  // Standard error that could not take what was said: the status says it.
  const bool errLost = printer.WriteFailure() != 0 && printer.WriteFailure() != EPIPE;

  if (unwritten || copiesUnwritten > 0 || !fed.read || !summary.failure.empty() || outLost || errLost) return 1;
  if (signal != 0) return 128 + signal;
  if (lost) return kNotSavedExitCode;
  if (!summary.heldAt.empty()) return kHeldExitCode;
  return 0;
}

}  // namespace

int RunCollectCommand(const CommandLine& line, std::ostream& out, std::ostream& err, const CollectSeams& seams) {
  try {
    return Collect(line, out, err, seams);
  } catch (const std::bad_alloc&) {
    // Where the job, the intake and the export run, a want of memory is
    // caught and told with what was being done; this is the rest (a line of
    // progress, say). Every result the list file took stands.
    err << "doi-harvest：内存不足，已停止" << std::endl;
    return 1;
  } catch (const std::system_error& e) {
    // A thread that could not be started: no memory for its stack.
    err << "doi-harvest：无法启动线程（" << SystemErrorText(e.code()) << "），已停止" << std::endl;
    return 1;
  }
}
