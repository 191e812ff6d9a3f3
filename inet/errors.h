// The calling thread's last error, and what a libcurl result means in the
// layer's own error codes.
#pragma once

#include <curl/curl.h>

#include "inet/inet.h"

// Sets the calling thread's last error to error; false, so a call can end
// with "return Fail(...)".
bool Fail(DWORD error);

// The layer's error for a failed transfer: ERROR_INTERNET_TIMEOUT for
// CURLE_OPERATION_TIMEDOUT, ERROR_INTERNET_INVALID_CA for an unknown issuer
// (the verify result is read from easy), and so on.
DWORD ErrorOfCurl(CURLcode code, CURL* easy);

// The proxy's part in a transfer through one that libcurl ended with code:
// ERROR_INTERNET_PROXY_* (a CONNECT refused or wanting a login, a SOCKS
// refusal, a proxy that cannot be reached or resolved, the TLS with an
// https:// proxy (tlsProxy) failing); ERROR_SUCCESS when the proxy did its
// part and the failure lies beyond it.
DWORD ErrorOfProxy(CURL* easy, CURLcode code, bool tlsProxy);
