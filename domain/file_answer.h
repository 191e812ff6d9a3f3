// What one file request gave, told as the row keeps it: the one
// classification of a file's answer, beside that of a page's
// (domain/outcome.h ClassifyAnswer), with the same rules for a human check,
// a limit and the proxy's own errors.
//
//   FileOutcome o = ClassifyFileAnswer({.status = 404});   // "HTTP 错误 404"
//   ClassifyFileAnswer({.status = 200, .pdf = true, .whole = true}).kind == FileKind::kNone   // keep it
#pragma once

#include <cstdint>
#include <string_view>

#include "domain/outcome.h"

// A file's answer as the download saw it.
struct FileAnswer {
  // The request layer's error (inet/inet.h), 0 when an answer came.
  std::uint32_t error = 0;
  // The answer's status and header lines.
  int status = 0;
  std::string_view headers = {};
  // The body's first bytes, when it did not begin as a PDF.
  std::string_view head = {};
  // The body began with "%PDF-" on a 2xx answer, and ended as a whole PDF.
  bool pdf = false;
  bool whole = false;
  // The job was stopped.
  bool cancelled = false;
  // The proxy that forwarded the request and the file's host (ProxiedAnswer).
  std::string_view proxy = {};
  std::string_view server = {};
};

// What became of the file, in this order: a stop is kStopped; a body over
// the cap kTooLarge; a link into the user's network kRefusedLink; the
// proxy's failure kProxyError; any other failure kNetworkError; an answer
// that is no PDF by Refusal's rules (a human check on a status that may
// carry one, an answer the proxy made (ProxyMadeReason), a limit, an HTTP error, an HTML page, other
// bytes); a PDF cut short kIncomplete. A whole PDF is kNone: the caller
// keeps it. The answer's status goes with the outcome.
FileOutcome ClassifyFileAnswer(const FileAnswer& answer);

// Whether a status may carry a human check: 200, 403, 429 and 503, for a
// page and a file alike.
bool MayCarryHumanCheck(int status);
