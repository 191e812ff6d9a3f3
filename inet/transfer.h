// One transfer: a request's exchange with the server, carried out by a
// libcurl easy handle inside the calling thread's multi handle, whose wait
// can be woken and which keeps the parsed CA store for the thread's next
// requests.
#pragma once

#include <string_view>

#include "inet/handles.h"

// Sends handle's request once with the caller's header block and body, and
// receives the whole answer into handle.answer. ERROR_SUCCESS, or the error
// (nothing of a failed transfer is kept). The caller holds handle.mutex.
//
// The wait ends at once, as ERROR_INTERNET_OPERATION_CANCELLED, when the
// request's cancel token is cancelled or the handle is closed; each of them
// wakes it (no polling). After a start it
// ends with ERROR_INTERNET_TIMEOUT when the server stays silent for the
// receive time-out, the total time-out passes or the body falls below the
// low-speed floor; ERROR_INTERNET_BODY_TOO_LARGE past the body cap;
// ERROR_INTERNET_HEADERS_TOO_LARGE past the header limit;
// ERROR_INTERNET_REDIRECT_REFUSED for a redirect to another scheme;
// ERROR_INTERNET_ADDRESS_REFUSED for a hop inward judged from outside
// (INTERNET_FLAG_NO_INWARD_REDIRECT), refused before it is sent.
DWORD PerformRequest(InternetHandle& handle, std::string_view headerBlock, std::string_view body);
