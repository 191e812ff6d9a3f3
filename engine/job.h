// The job: from each row's DOI to its link and, with download on, to its
// PDF, in one pass over the rows, paced per server (engine/pacing.h), each
// result written to the list's file before the next request.
//
// A job owns the rows it works: a front end gives it places in its list
// (AddPlaces, which reads each row there whole) or the job's feed gives it
// rows as the list file holds them. It decides what to do with each by the
// plan, takes each answer in by the rule that a result only gets better
// (domain/answer.h), writes whole rows with their attempts to the list file,
// and reports whole rows: a front end shows what the job reports, never a
// row of its own making. It tells what happens through hooks called on its
// own thread, and asks the front end whether to go on when a server looks
// gone. The window gets its hooks as queued calls; the batch command prints
// them.
//
//   Job job({.mirrors = MirrorsOf({host}), .download = true, .pdfFolder = "/tmp/pdf"},
//           {.rowDone = [&](const RowDone& r) { Show(r.row.link()); }}, {}, &store);
//   job.AddPlaces(list, {0, 3});   // rows 0 and 3 of the front end's list
//   job.Close();       // no more rows
//   job.Start();       // a thread of its own
//   job.Cancel();      // from any thread: the request in flight and the wait end at once
//   job.Wait();
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "domain/doi.h"
#include "domain/answer.h"
#include "engine/download.h"
#include "domain/harvest_list.h"
#include "engine/pacing.h"
#include "engine/plan.h"
#include "domain/rows_view.h"
#include "engine/progress.h"
#include "engine/visit.h"
#include "http/proxy.h"
#include "runtime/cancel.h"
#include "runtime/text.h"

class ListStore;

// Pages (or files) in a row that fail as if their server were gone before
// a job holds, unless told otherwise.
inline constexpr int kHoldAfterRows = 5;

struct JobOptions {
  std::vector<Mirror> mirrors = {};
  // Fetch each row's file once its page gave a link, into pdfFolder (made
  // when missing).
  bool download = false;
  std::string pdfFolder = {};
  // Rows (or files) in a row that fail as if their server were gone before
  // the job holds; 0 never holds.
  int holdAfter = kHoldAfterRows;
  // How rows that already have a result are treated (engine/plan.h).
  ResumeMode mode = ResumeMode::kFresh;
  // false: no page is asked; the job fetches the files of the rows' links.
  bool pages = true;
  // The route of every request, pages and files (http/proxy.h).
  ProxySetting proxy = {};
};

// Counts the pages (or files) in a row that fail as if their server were
// gone (CountsTowardHold, FileCountsTowardHold); a job holds once holdAfter
// come in a row (0: never). A row without a DOI asked nothing: it neither
// counts nor breaks the count.
class HoldCounter {
 public:
  explicit HoldCounter(int holdAfter = kHoldAfterRows) : holdAfter_(holdAfter) {}
  // Notes what the latest gave; true when the job should hold now.
  bool Add(OutcomeKind kind);
  bool Add(FileKind kind);
  // After the user chose to go on: counting starts again.
  void Reset() { inARow_ = 0; }
  int inARow() const { return inARow_; }

 private:
  bool Count(bool counts);
  int holdAfter_;
  int inARow_ = 0;
};

// One row of a job: the row as the front end has it, and its index there
// (and in the list's file).
struct JobRow {
  std::int64_t index = 0;
  HarvestRow row = {};
};

// A page asked: the row as it now stands (and as the list file holds it),
// whole.
struct RowDone {
  std::int64_t index = 0;
  const HarvestRow& row;
  // The same DOI was asked earlier in this job, on the row of this index;
  // its answer was taken without a request.
  std::optional<std::int64_t> sameAs = std::nullopt;
};

// A file fetched, found in the folder, or given up: the row, whole.
struct FileDone {
  std::int64_t index = 0;
  const HarvestRow& row;
};

// How a job ended.
struct JobSummary {
  bool completed = false;  // every row was worked and the job was neither stopped nor held
  bool cancelled = false;
  Text heldAt = {};        // the job ended at a hold: the question
  // The job could not go on: why, and at which row ("内存不足（正在处理第 3 行）").
  Text failure = {};
  // Rows whose results could not be written to the list's file, by index,
  // and why the last write failed; with a read-only file, every row worked.
  std::vector<std::int64_t> unstored = {};
  std::string storeError = {};
};

// What a job tells, on its thread. Per row whose page is asked: rowStarted
// (the row's page is being asked now: a front end shows it so),
// waiting (once a second while a limiting mirror is waited for), rowDone.
// Per file: fileStarted, fileProgress as bytes come, fileDone (also for a
// file found in the folder, without fileStarted). holding when a server
// looks gone: the job waits for AnswerHold (or the cancel). ended once, last.
// Every member may be empty; without holding, a hold ends the job.
struct JobHooks {
  std::function<void(std::int64_t index, const Text& doi)> rowStarted = {};
  std::function<void(std::int64_t index, std::string_view host, int secondsLeft)> waiting = {};
  std::function<void(const RowDone&)> rowDone = {};
  std::function<void(std::int64_t index, const Text& name, const Text& url)> fileStarted = {};
  std::function<void(std::int64_t index, std::uint64_t bytes)> fileProgress = {};
  std::function<void(const FileDone&)> fileDone = {};
  std::function<void(const Text& question)> holding = {};
  std::function<void(const JobSummary&)> ended = {};
};

// How a job reaches the mirror and keeps time; empty members take the real
// ones (FetchMirrorPage, the steady clock).
struct JobSeams {
  std::function<FetchedPage(std::string_view url, CancelToken& token)> fetchPage = {};
  PacingClock clock = {};
};

class Job {
 public:
  // store may be null: the job then keeps its results in its rows only.
  Job(JobOptions options, JobHooks hooks = {}, JobSeams seams = {}, ListStore* store = nullptr);
  // Cancels the job and waits for its thread.
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Appends the rows at places of list (its rows, whole, read now on the
  // caller's thread), in order; the job reaches them after the rows added
  // before. Places outside the list are passed over.
  void AddPlaces(const HarvestList& list, const std::vector<int>& places);
  // Appends rows as the list file holds them, in order, from any thread:
  // the job's feed (engine/job_feed.h). rows not stored: their places in
  // the list's file did not take them (a failed intake write); the job
  // writes them with its next write.
  void Add(std::vector<JobRow> rows, bool stored = true);
  // No more rows come: the job ends after the last one.
  void Close();

  // Runs on a thread of its own and returns at once; once per job.
  void Start();
  // Ends the job from any thread: the request in flight is aborted and every
  // wait ends at once; the row under way ends as "已停止".
  void Cancel() { token_.Cancel(); }
  CancelToken& token() { return token_; }
  // Blocks until the thread of Start has ended, and gives how the job
  // ended; at once when there is none (an empty summary before a start).
  JobSummary Wait();
  // The answer to the hold question, from any thread: go on (the count
  // starts again) or end the job.
  void AnswerHold(bool goOn);

  // Where the job stands, from any thread.
  JobProgress Progress() const;
  // The rows, as the job left them, in the order they were added, read in
  // place; once it has ended, and good while the job is. For a job whose
  // rows are a whole list (index = place), the list itself.
  //   ExportLinks(job.Rows(), folder);
  RowsView Rows() const;

 private:
  struct Holds;

  JobSummary Loop();
  // Row i of the job once it is there; null when the rows have ended (or
  // the job was cancelled).
  JobRow* NextRow(std::size_t i);
  JobRow& RowAt(std::size_t i);
  void WorkRow(std::size_t i, JobRow& row);
  void AskPage(std::size_t i, JobRow& row);
  // keptLink: the row's link stood from before (not asked in this job).
  void GetFile(std::size_t i, JobRow& row, bool keptLink);
  // Puts the rows before row i whose page answers (whose files) stood from
  // before into asked_ (fetched_), as if asked (fetched) at their turn:
  // done only once a row is to be asked (fetched), so a job resumed on a
  // finished list keeps no map of it.
  void NoteKeptAnswers(std::size_t i);
  void NoteKeptFiles(std::size_t i);
  // Renames the file an earlier version saved for the DOI of row i to the
  // name it has now (EarlierPdfFiles), when the folder holds one.
  void AdoptEarlierFile(std::size_t i, const Text& doi);
  // Writes row i (when given) and every row not stored yet, with the
  // attempts not stored yet, in one write.
  void Keep(std::optional<std::size_t> i);
  // Asks the hold question; false (and the job ends) unless the answer is
  // to go on.
  bool HoldAsked(const Text& question);

  const JobOptions options_;
  const JobHooks hooks_;
  const JobSeams seams_;
  ListStore* const store_;
  CancelToken token_;
  Pacer pacer_;
  std::unique_ptr<Holds> holds_;

  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::deque<JobRow> rows_;
  bool closed_ = false;
  std::vector<std::size_t> addedUnstored_;
  JobProgress progress_;
  std::optional<bool> holdAnswer_;

  // On the job's thread only. Rows by their place in rows_.
  std::set<std::size_t> unstored_;
  std::map<std::size_t, std::vector<Attempt>> unstoredAttempts_;
  std::string storeError_;
  bool sweptFolder_ = false;
  // Rows by their DOI (DoiOfLine, compared by SameDoi): the first asked for
  // its page, the first whose file was fetched, counting the rows whose
  // answer (file) stood from an earlier job; NoteKeptAnswers (NoteKeptFiles)
  // has looked at the rows before these places.
  std::unordered_map<Text, std::size_t, DoiHash, DoiEqual> asked_;
  std::unordered_map<Text, std::size_t, DoiHash, DoiEqual> fetched_;
  std::size_t keptAnswersNoted_ = 0;
  std::size_t keptFilesNoted_ = 0;
  Text heldAt_;
  JobSummary summary_;
  std::thread thread_;
};

// The hold questions: "镜像连续 N 行无法访问（最近一次：REASON）" and
// "连续 N 个文件下载失败（最近一次：REASON）"; with the proxy the last request
// went through (ProxyShownName), "…（最近一次：REASON；经代理 http://127.0.0.1:3128）";
// when that was a proxy error (proxyFailed), the proxy is what cannot be
// reached: "经代理 127.0.0.1:3128 连续 N 行无法访问（最近一次：REASON）".
Text HoldQuestion(int inARow, std::string_view lastReason, std::string_view proxy = {}, bool proxyFailed = false);
Text FileHoldQuestion(int inARow, std::string_view lastReason, std::string_view proxy = {},
                      bool proxyFailed = false);

// The reason a row's page or file takes from the same DOI's earlier row
// (0-based index): "同上（第 N 行）", N counted from 1. Rows are the same DOI
// when the DOIs of their lines are (DoiOfLine, SameDoi); a line without a DOI
// is the same as none. The earlier row may have had its answer from an
// earlier job on the list file: the row takes that answer, link and file.
Text SameAsReason(std::int64_t earlierIndex);
