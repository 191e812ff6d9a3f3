// The files themselves: a row's link fetched into a folder as its DOI's PDF,
// never leaving half a file behind.
//
// A file is streamed to a temp file of its own in the folder
// (FileReplacement) and renamed to its name only once it is whole and on the
// disk; a transfer that fails or is stopped removes the temp file. A file
// already in the folder that begins with "%PDF-" is not fetched again, so a
// second job resumes the first.
//
//   FileOutcome o = FetchFile(FileUrlOf(row), "/home/u/pdf", PdfFileName(row.doi()), {.cancel = &token});
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "domain/harvest_list.h"
#include "http/request.h"
#include "runtime/cancel.h"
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

// One file's fetch, in the layer's terms.
struct FetchFileOptions {
  CancelToken* cancel = nullptr;
  // The URL of the page the link was found on (PageUrlOf); "" for none.
  // Unless that page's server is itself inside the user's network (a mirror
  // the user runs), a link or a redirect to a loopback, private or
  // link-local address (in any spelling, or a name that resolves to one,
  // "localhost" among them) is refused before any connection, through a
  // proxy too (kRefusedLink, "文件地址指向本机或内网").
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
// refusal of redirects inward as the run. url is read once, by
// ParseWebAddress (inet/web_address.h), and that reading is what is judged,
// asked and kept as the outcome's url (user information and fragment left
// out; a link not followed for its scheme is kept as written). Only http and https links are followed; any other is kRefusedLink
// ("链接协议不支持") without a request, and so is a link that is no URL with
// a host ("链接无效").
// Only a 2xx body that begins with kPdfSignature and holds kPdfEnd in its
// last kPdfEndWindow bytes is kept (one that does not end so is
// kIncomplete, "文件不完整"); anything else is read no further than needed
// to tell what it is. Returns kSaved with the bytes written (its reason
// says so when the file is there but its folder could not be synced), or
// why nothing was saved (then neither the file nor a temp file is there; a
// file already at name is left as it was). A proxy that fails, or answers
// 407, gives kProxyError. A symbolic link at name is kFileError before any
// request ("文件错误：NAME 是符号链接，不会跟随它"), and stays as it is.
//   FileOutcome o = FetchFile("http://127.0.0.1:8080/a.pdf", "/tmp/pdf", "10.1000_a.pdf", {.cancel = &token});
FileOutcome FetchFile(std::string_view url, const std::string& folder, std::string_view name,
                      const FetchFileOptions& options = {});
