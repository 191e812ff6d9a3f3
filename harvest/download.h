// The files themselves: each row's link fetched into a folder as its DOI's
// PDF, one file after another with the run's pause, never leaving half a
// file behind.
//
// A file is streamed to a temp file of its own in the folder
// (FileReplacement) and renamed to its name only once it is whole and on the
// disk; a transfer that fails or is stopped removes the temp file. A file
// already in the folder that begins with "%PDF-" is not fetched again, so a
// second run resumes the first.
//
//   DownloadRun run(list, "/home/u/pdf", {.fileDone = [&](const FileResult& r) { Show(r.outcome.reason); }});
//   run.Start();     // a thread of its own
//   run.Cancel();    // from any thread: the transfer and the pause end at once
//   run.Wait();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harvest/harvest_list.h"
#include "http/request.h"
#include "runtime/cancel.h"
#include "runtime/delay.h"
#include "runtime/text.h"

// How long one file may take and how large it may be: the page's floor, a
// longer deadline, and a cap far above any article.
struct FileRequestLimits {
  std::chrono::milliseconds deadline;
  LowSpeedFloor lowSpeed;
  std::uint64_t maxBodyBytes;
};
inline constexpr FileRequestLimits kFileRequestLimits = {
    .deadline = std::chrono::minutes(10),
    .lowSpeed = {.bytesPerSecond = 1024, .window = std::chrono::seconds(30)},
    .maxBodyBytes = std::uint64_t{512} << 20,
};

// What the first bytes of every PDF are.
inline constexpr std::string_view kPdfSignature = "%PDF-";
// What a whole PDF has within its last kPdfEndWindow bytes.
inline constexpr std::string_view kPdfEnd = "%%EOF";
inline constexpr std::size_t kPdfEndWindow = 1024;

// Whether the file at path begins with kPdfSignature: a file the folder
// already holds whole.
bool HoldsPdf(const std::string& path);

// The URL of the page the row's link was found on: RowOutcome::pageUrl;
// without one, the URL of the DOI's page on the mirror that gave the row its
// result (MirrorPageUrl); "" when the row has neither.
Text PageUrlOf(const HarvestRow& row);

// The link of a row as a browser on the row's page would follow it
// (ResolveUrl against PageUrlOf, or as plain http without one). "" for a
// row without a link.
Text FileUrlOf(const HarvestRow& row);

// One file's fetch, in the layer's terms.
struct FetchFileOptions {
  CancelToken* cancel = nullptr;
  // The URL of the page the link was found on (PageUrlOf); "" for none.
  // Unless that page's server is itself inside the user's network (a mirror
  // the user runs), a link to a loopback, private or link-local address is
  // refused before any connection (kRefusedLink, "文件地址指向本机或内网").
  Text pageUrl = {};
  FileRequestLimits limits = kFileRequestLimits;
  // Told the body bytes received so far as they arrive, on the fetching
  // thread. May be empty.
  std::function<void(std::uint64_t bytes)> received = {};
  // The route, as for the pages (http/proxy.h): by default the environment's.
  ProxySetting proxy = {};
};

// Fetches url into folder/name (the folder must exist): a GET with the
// run's header block, bounded by limits, the same certificate checks and
// refusal of redirects inward as the run. Only http and https links are
// followed; any other is kRefusedLink ("链接协议不支持") without a request.
// Only a 2xx body that begins with kPdfSignature and holds kPdfEnd in its
// last kPdfEndWindow bytes is kept (one that does not end so is
// kIncomplete, "文件不完整"); anything else is read no further than needed
// to tell what it is. Returns kSaved with the bytes written (its reason
// says so when the file is there but its folder could not be synced), or
// why nothing was saved (then neither the file nor a temp file is there; a
// file already at name is left as it was). A proxy that fails, or answers
// 407, gives kProxyError.
//   FileOutcome o = FetchFile("http://127.0.0.1:8080/a.pdf", "/tmp/pdf", "10.1_a.pdf", {.cancel = &token});
FileOutcome FetchFile(std::string_view url, const std::string& folder, std::string_view name,
                      const FetchFileOptions& options = {});

// What one file of a run gave.
struct FileResult {
  int row = 0;
  int done = 0;   // files done so far in this run, this one included
  int total = 0;  // files the run fetches
  FileOutcome outcome = {};
};

struct DownloadSummary {
  int saved = 0;
  int skipped = 0;  // already there
  int failed = 0;
  bool completed = false;  // every file was done and the run was not cancelled
  // The run ended at the hold: why.
  Text heldAt = {};
  // The folder could not be made or written: why (nothing was fetched).
  Text folderError = {};
};

// What a run tells as it goes, on its thread. Per file: fileStarted (not for
// a file already there), received as bytes come, fileDone; finished once.
// Every member may be empty.
struct DownloadHooks {
  std::function<void(int row, int index, int total, const FileOutcome& planned)> fileStarted = {};
  std::function<void(int row, std::uint64_t bytes)> received = {};
  std::function<void(const FileResult&)> fileDone = {};
  std::function<void(const DownloadSummary&)> finished = {};
};

struct DownloadSeams {
  // Empty: Delay(token, ms).
  DelayFunction delay = {};
};

// Files in a row whose failure (network error, limit, human check) ends a
// download run.
inline constexpr int kHoldAfterFiles = 5;
// "连续 5 个文件下载失败（最近一次：reason）"; with the proxy the files came
// through (ProxyShownName), "…（最近一次：reason；经代理 http://127.0.0.1:3128）".
Text DownloadHoldReason(std::string_view lastReason, std::string_view proxy = {});

class DownloadRun {
 public:
  // The run over the rows with a link (the list as it stands now), in order:
  // each row's FileUrlOf fetched into folder (made when missing, its stale
  // temp files removed) under PdfFileName(DOI), then a pause of kRowPauseMs;
  // a file already there, or saved under its earlier name (EarlierPdfFiles),
  // is kExists, with no request and no pause. Two rows of one DOI share the
  // file. kHoldAfterFiles failures in a row end the run.
  DownloadRun(HarvestList rows, std::string folder, DownloadHooks hooks = {}, DownloadSeams seams = {});
  ~DownloadRun();
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  void Start();
  DownloadSummary Execute();
  void Cancel() { token_.Cancel(); }
  void Wait();
  CancelToken& token() { return token_; }

 private:
  DownloadSummary Loop();

  const HarvestList rows_;
  const std::string folder_;
  const DownloadHooks hooks_;
  const DownloadSeams seams_;
  CancelToken token_;
  std::thread thread_;
};

// The rows a download run fetches: those whose link cell holds a link.
std::vector<int> RowsToDownload(const HarvestList& list);
