// How a request's settings become options of a libcurl easy handle, and the
// cookie store that requests share.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "inet/handles.h"

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// What the easy handle points into; it must outlive the transfer.
struct EasyStrings {
  std::string url;
  std::string proxy;  // the proxy the request goes through; "" direct
  SlistPtr headers;
  DWORD securityFlags = 0;
};

// Sets up libcurl once for the process and makes its cookie store; false
// when libcurl could not be set up.
bool CurlReady();

// Sets easy up for the request r with the caller's header block and body
// (HEAD ignores it). ERROR_SUCCESS, or why not: ERROR_INTERNET_NAME_NOT_RESOLVED
// for a host that is no plain name, ERROR_INVALID_PARAMETER for an agent or
// referrer with CR or LF that would go on the wire, else an internal error.
// The transfer's callbacks are the caller's to set.
DWORD SetRequestOptions(CURL* easy, const HandleSettings& r, std::string_view headerBlock, std::string_view body,
                        EasyStrings& strings);

// Sets the header lines of a request on easy: the caller's block (cut at
// CR and at LF alike), the accept types, the agent and the referrer.
// ERROR_SUCCESS, ERROR_INVALID_PARAMETER for an agent or referrer with CR or
// LF, else an internal error. SetRequestOptions calls it; a redirect hop to
// another server calls it again with a block of its own.
DWORD SetHeaderLines(CURL* easy, const HandleSettings& r, std::string_view headerBlock, EasyStrings& strings);

// block without its Cookie and Authorization lines (any letter case): what
// a server other than the one the caller named may be sent.
// WithoutCredentialLines("A: 1\r\ncookie: s=2\r\nB: 3") == "A: 1\r\nB: 3".
std::string WithoutCredentialLines(std::string_view block);

// Sets easy up for the hop after a redirect answered with status: a 303,
// and a 301 or 302 to a POST, go on as a GET without a body (as browsers
// do); every other keeps r's verb and body. ERROR_SUCCESS or an internal error.
DWORD SetRedirectedVerb(CURL* easy, const HandleSettings& r, long status);

// Empties the shared cookie store.
bool ClearCookieStore();
