#include "engine/job.h"

#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "engine/collect.h"
#include "listfile/list_store.h"
#include "domain/pdf_name.h"
#include "domain/row_urls.h"
#include "listfile/row_store.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"

Text SameAsReason(std::int64_t earlierIndex) {
  return ConcatTexts("同上（第 ", std::to_string(earlierIndex + 1), " 行）");
}

Job::Job(JobOptions options, JobHooks hooks, JobSeams seams, ListStore* store)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      seams_(std::move(seams)),
      store_(store),
      pacer_(seams_.clock),
      holds_(std::make_unique<Holds>(Holds{HoldCounter(options_.holdAfter), HoldCounter(options_.holdAfter)})),
      holdWaits_(options_.holdWaits) {
  progress_.download = options_.download;
}

Job::~Job() {
  Cancel();
  Wait();
}

void Job::AddPlaces(const HarvestList& list, const std::vector<int>& places) {
  std::vector<JobRow> rows;
  rows.reserve(places.size());
  for (const int place : places) {
    if (place < 0 || place >= GetRowCount(list)) continue;
    rows.push_back({.index = place, .row = list.rows[static_cast<std::size_t>(place)]});
  }
  Add(std::move(rows));
}

void Job::Add(std::vector<JobRow> rows, bool stored) {
  {
    std::lock_guard lock(mutex_);
    const PlanOptions planning{.mode = options_.mode, .download = options_.download, .pages = options_.pages};
    for (JobRow& row : rows) {
      const RowPlan plan = PlanRow(row.row, planning);
      if (plan.askPage) {
        ++progress_.toAsk;
        if (!HoldsDoi(row.row.doi())) ++progress_.toAskNoDoi;
      } else {
        ++progress_.kept[static_cast<std::size_t>(plan.kept)];
        if (plan.wantsFile && !FileStands(row.row)) ++progress_.filesToGet;
      }
      if (!stored) addedUnstored_.push_back(rows_.size());
      rows_.push_back(std::move(row));
    }
    progress_.rows = static_cast<std::int64_t>(rows_.size());
  }
  added_.notify_all();
}

void Job::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    progress_.allAdded = true;
  }
  added_.notify_all();
}

void Job::Start() {
  thread_ = std::thread([this] { summary_ = Loop(); });
}

JobSummary Job::Wait() {
  if (thread_.joinable()) thread_.join();
  return summary_;
}

JobProgress Job::Progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

RowsView Job::Rows() const {
  std::lock_guard lock(mutex_);
  // Read where they are: a second array of a million rows would be the
  // largest thing the job ever held, and for nothing but the export.
  return RowsView(&rows_, rows_.size(), [](const void* rows, std::size_t i) -> const HarvestRow& {
    return (*static_cast<const std::deque<JobRow>*>(rows))[i].row;
  });
}

JobRow* Job::NextRow(std::size_t i) {
  std::unique_lock lock(mutex_);
  added_.wait(lock, [&] { return i < rows_.size() || closed_ || token_.IsCancelled(); });
  for (std::size_t place : addedUnstored_) unstored_.insert(place);
  addedUnstored_.clear();
  if (token_.IsCancelled() || i >= rows_.size()) return nullptr;
  return &rows_[i];
}

JobRow& Job::RowAt(std::size_t i) {
  std::lock_guard lock(mutex_);
  return rows_[i];
}

JobSummary Job::Loop() {
  const CancelToken::WakeId wake = token_.OnCancel([this] {
    // Taking the lock orders the wake-up after a waiter's check.
    std::lock_guard lock(mutex_);
    added_.notify_all();
  });
  bool ended = false;
  std::int64_t working = 0;
  Text failure;
  try {
    for (std::size_t i = 0;; ++i) {
      JobRow* row = NextRow(i);
      if (row == nullptr) {
        ended = !token_.IsCancelled();
        break;
      }
      working = row->index;
      WorkRow(i, *row);
      if (token_.IsCancelled() || !heldAt_.empty()) break;
    }
  } catch (const std::bad_alloc&) {
    // The rows before stand as stored, and the row under way keeps what it
    // held there; what this one gained in memory is lost with the job.
    failure = ConcatTexts("内存不足（正在处理第 ", std::to_string(working + 1), " 行）");
  }
  token_.RemoveOnCancel(wake);

  JobSummary summary;
  summary.heldAt = heldAt_;
  summary.failure = std::move(failure);
  // The pause after the last request stays, so that a job started at once
  // still keeps the gap; a stop or a hold ends the job at once.
  summary.completed = ended && heldAt_.empty() && pacer_.WaitQuiet(token_);
  summary.cancelled = token_.IsCancelled();
  try {
    if (!unstored_.empty()) Keep(std::nullopt);
  } catch (const std::bad_alloc&) {
    storeError_ = "内存不足";
  }
  for (std::size_t place : unstored_) summary.unstored.push_back(RowAt(place).index);
  summary.storeError = storeError_;
  if (hooks_.ended) hooks_.ended(summary);
  return summary;
}

void Job::WorkRow(std::size_t i, JobRow& row) {
  const RowPlan plan = PlanRow(row.row, {.mode = options_.mode, .download = options_.download, .pages = options_.pages});
  if (plan.askPage) AskPage(i, row);
  const bool going = !token_.IsCancelled() && heldAt_.empty();
  if (going && plan.wantsFile && HasLink(row.row)) GetFile(i, row, !plan.askPage);
  std::lock_guard lock(mutex_);
  ++progress_.done;
}

void Job::AskPage(std::size_t i, JobRow& row) {
  HarvestRow& harvest = row.row;
  std::optional<std::int64_t> sameAs;
  // What the mirror answered this time, which may rank below the row's result.
  RowOutcome answer;
  const std::optional<Text> doi = DoiOfLine(harvest.doi());
  if (doi) NoteKeptAnswers(i);
  const auto earlier = doi ? asked_.find(*doi) : asked_.end();
  if (!doi) {
    // A blank line, a comment, a line of a reference entry: nothing to ask.
    TakePageAnswer(harvest, {}, NotDoiOutcome(), 0);
  } else if (earlier != asked_.end()) {
    // The same DOI was asked in this job: its answer, without a request.
    const JobRow& first = RowAt(earlier->second);
    RowOutcome outcome = first.row.outcome();
    outcome.reason = SameAsReason(first.index);
    TakePageAnswer(harvest, first.row.link(), outcome, 0);
    sameAs = first.index;
  } else {
    if (hooks_.rowStarted) hooks_.rowStarted(row.index, harvest.doi());
    const VisitSeams visitSeams{
        .fetch = seams_.fetchPage ? seams_.fetchPage
                                  : [this](std::string_view url, CancelToken& token) {
                                      return FetchMirrorPage(url, &token, kMirrorRequestLimits, options_.proxy);
                                    },
        .pacer = &pacer_,
        .countdown =
            [this, &row](std::string_view host, int secondsLeft) {
              if (hooks_.waiting) hooks_.waiting(row.index, host, secondsLeft);
            },
    };
    RowVisit visit = VisitRow(*doi, options_.mirrors, token_, visitSeams);
    std::vector<Attempt>& attempts = unstoredAttempts_[i];
    for (const RowOutcome& attempt : visit.attempts) attempts.push_back(PageAttempt(attempt));
    TakePageAnswer(harvest, visit.link, visit.outcome, static_cast<int>(visit.attempts.size()));
    if (visit.outcome.kind != OutcomeKind::kStopped) asked_.emplace(*doi, i);
    answer = std::move(visit.outcome);
  }
  Keep(i);
  {
    std::lock_guard lock(mutex_);
    --progress_.toAsk;
    if (!doi) --progress_.toAskNoDoi;
    ++progress_.asked;
    if (sameAs) ++progress_.sameAs;
    progress_.counts.Add(harvest.kind());
  }
  if (hooks_.rowDone) hooks_.rowDone({.index = row.index, .row = harvest, .sameAs = sameAs});
  // A copy asked nothing, nor did a row without a DOI: neither tells
  // anything about the mirror.
  if (token_.IsCancelled() || sameAs || !doi) return;
  if (!holds_->pages.Add(answer.kind)) {
    if (holds_->pages.inARow() == 0) holds_->waits = 0;
    return;
  }
  const Text proxy = ProxyShownName(options_.proxy, answer.pageUrl);
  HoldAsked(holds_->pages, HoldQuestion(holds_->pages.inARow(), answer.reason, proxy,
                                        answer.kind == OutcomeKind::kProxyError));
}

void Job::GetFile(std::size_t i, JobRow& row, bool keptLink) {
  HarvestRow& harvest = row.row;
  const Text name = RowPdfFileName(harvest.doi());
  const Text url = FileUrlOf(harvest);
  const std::string path = JoinPath(options_.pdfFolder, name);
  const auto count = [&](auto change) {
    std::lock_guard lock(mutex_);
    if (keptLink && progress_.filesToGet > 0) --progress_.filesToGet;
    change(progress_);
  };
  const auto done = [&](FileOutcome outcome) {
    harvest.SetFile(std::move(outcome));
    Keep(i);
    if (hooks_.fileDone) hooks_.fileDone({.index = row.index, .row = harvest});
  };
  if (!sweptFolder_) {
    // What a killed job left in the folder; one that cannot be removed now
    // harms nothing and is tried again next time.
    sweptFolder_ = true;
    RemoveStaleTempFiles(options_.pdfFolder);
  }
  AdoptEarlierFile(i, harvest.doi());
  // A file saved before that is still whole in the folder stands as it is.
  const bool there = HoldsPdf(path);
  if (FileStands(harvest) && there) {
    count([](JobProgress& p) { ++p.filesThere; });
    return;
  }
  if (there) {
    count([](JobProgress& p) { ++p.filesThere; });
    done({.kind = FileKind::kExists, .reason = "已存在", .name = name, .url = url});
    return;
  }
  const std::optional<Text> doi = DoiOfLine(harvest.doi());
  if (doi) NoteKeptFiles(i);
  if (const auto earlier = doi ? fetched_.find(*doi) : fetched_.end(); earlier != fetched_.end()) {
    // The same DOI's file was fetched earlier in this job (the row's line
    // differs in letter case, so its own name was not found): that answer,
    // with no second request. A saved file is there, not a failure.
    const JobRow& first = RowAt(earlier->second);
    FileOutcome outcome = first.row.file();
    outcome.reason = SameAsReason(first.index);
    const bool saved = FileIsThere(outcome.kind);
    if (saved) outcome.kind = FileKind::kExists;
    count([&](JobProgress& p) { ++(saved ? p.filesThere : p.filesFailed); });
    done(std::move(outcome));
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(options_.pdfFolder, ec);
  if (ec) {
    count([](JobProgress& p) { ++p.filesFailed; });
    done({.kind = FileKind::kFileError,
          .reason = ConcatTexts("文件错误：无法建立文件夹 ", options_.pdfFolder, "：", SystemErrorText(ec)),
          .name = name,
          .url = url});
    return;
  }

  const Text server = ServerOf(url);
  if (!pacer_.Take(server, token_)) return;
  // Noted before the transfer: a kill leaves a trace of the file under way.
  harvest.SetFile({.kind = FileKind::kInFlight, .reason = "下载中", .name = name, .url = url});
  Keep(i);
  {
    std::lock_guard lock(mutex_);
    progress_.fileUnderWay = true;
    progress_.fileName = name;
    progress_.fileBytes = 0;
    progress_.fileStarted = JobProgress::Clock::now();
  }
  if (hooks_.fileStarted) hooks_.fileStarted(row.index, name, url);
  // A file's transfer may take minutes: the gap counts from its first bytes.
  bool answered = false;
  const auto startedAt = std::chrono::system_clock::now();
  FileOutcome outcome = FetchFile(url, options_.pdfFolder, name,
                                  {.cancel = &token_,
                                   .pageUrl = PageUrlOf(harvest),
                                   .received =
                                       [&](std::uint64_t bytes) {
                                         if (!answered) pacer_.Answered(server);
                                         answered = true;
                                         {
                                           std::lock_guard lock(mutex_);
                                           progress_.fileBytes = bytes;
                                         }
                                         if (hooks_.fileProgress) hooks_.fileProgress(row.index, bytes);
                                       },
                                   .proxy = options_.proxy});
  if (!answered) pacer_.Answered(server);
  const FileKind kind = outcome.kind;
  const RowOutcome page = harvest.outcome();
  const Text& pageUrl = page.finalUrl.empty() ? page.pageUrl : page.finalUrl;
  const bool onPageServer = !pageUrl.empty() && ServerOf(pageUrl) == server;
  count([&](JobProgress& p) {
    p.fileUnderWay = false;
    if (kind == FileKind::kSaved) {
      ++p.filesSaved;
    } else if (kind != FileKind::kStopped) {
      ++p.filesFailed;
    }
    ++(onPageServer ? p.filesOnPageServer : p.filesElsewhere);
  });
  if (doi && kind != FileKind::kStopped) fetched_.emplace(*doi, i);
  unstoredAttempts_[i].push_back(FileAttempt(outcome, server, startedAt));
  harvest.SetAttempts(harvest.attempts() + 1);
  done(std::move(outcome));
  if (token_.IsCancelled()) return;
  if (!holds_->files.Add(kind)) {
    if (holds_->files.inARow() == 0) holds_->waits = 0;
    return;
  }
  HoldAsked(holds_->files, FileHoldQuestion(holds_->files.inARow(), harvest.file().reason,
                                            ProxyShownName(options_.proxy, url), kind == FileKind::kProxyError));
}

void Job::NoteKeptAnswers(std::size_t i) {
  const PlanOptions planning{.mode = options_.mode, .download = options_.download, .pages = options_.pages};
  std::lock_guard lock(mutex_);
  for (; keptAnswersNoted_ < i; ++keptAnswersNoted_) {
    const HarvestRow& row = rows_[keptAnswersNoted_].row;
    // A row asked in this job is in already, unless stopped: no answer then.
    if (PlanRow(row, planning).askPage) continue;
    if (std::optional<Text> doi = DoiOfLine(row.doi())) asked_.try_emplace(std::move(*doi), keptAnswersNoted_);
  }
}

void Job::NoteKeptFiles(std::size_t i) {
  std::lock_guard lock(mutex_);
  for (; keptFilesNoted_ < i; ++keptFilesNoted_) {
    // Each of these rows that wanted its file had it looked at in the
    // folder at its turn: a saved one is there.
    const HarvestRow& row = rows_[keptFilesNoted_].row;
    if (!FileStands(row)) continue;
    if (std::optional<Text> doi = DoiOfLine(row.doi())) fetched_.try_emplace(std::move(*doi), keptFilesNoted_);
  }
}

void Job::AdoptEarlierFile(std::size_t i, const Text& doi) {
  const Text earlier = EarlierPdfFileName(doi);
  if (earlier == RowPdfFileName(doi) || !HoldsPdf(JoinPath(options_.pdfFolder, earlier))) return;
  // The earlier version gave a name two DOIs shared to the first of them in
  // the list: the rows before this one that had it, then this one. Only a
  // folder that holds such a file pays for the look back.
  HarvestList sharing;
  std::vector<int> order;
  for (std::size_t j = 0; j < i; ++j) {
    const Text& other = RowAt(j).row.doi();
    if (EarlierPdfFileName(other) != earlier) continue;
    order.push_back(static_cast<int>(sharing.rows.size()));
    sharing.rows.emplace_back(other);
  }
  order.push_back(static_cast<int>(sharing.rows.size()));
  sharing.rows.emplace_back(doi);
  EarlierPdfFiles(sharing, order).Adopt(options_.pdfFolder, doi);
}

void Job::Keep(std::optional<std::size_t> i) {
  if (store_ == nullptr || store_->readOnly()) {
    // Nowhere to keep attempts: the rows keep their count and last attempt.
    unstoredAttempts_.clear();
  }
  if (store_ == nullptr) return;
  if (i) unstored_.insert(*i);
  if (store_->readOnly()) {
    storeError_ = "只读";
    return;
  }
  std::vector<PlacedRow> rows;
  rows.reserve(unstored_.size());
  for (std::size_t place : unstored_) {
    const JobRow& row = RowAt(place);
    PlacedRow placed{.pos = row.index, .row = StoredFormOf(row.row)};
    if (const auto attempts = unstoredAttempts_.find(place); attempts != unstoredAttempts_.end()) {
      for (const Attempt& attempt : attempts->second) placed.attempts.push_back(StoredFormOf(attempt));
    }
    rows.push_back(std::move(placed));
  }
  std::string error;
  if (store_->PutRows(std::move(rows), &error)) {
    unstored_.clear();
    unstoredAttempts_.clear();
  } else {
    storeError_ = error;
  }
}

