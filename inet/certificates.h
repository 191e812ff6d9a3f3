// Certificate problems a request chose to ignore (SECURITY_FLAG_IGNORE_*).
#pragma once

#include <curl/curl.h>

#include "inet/inet.h"

// The SECURITY_FLAG_* bits that concern the certificate chain (not its name,
// which libcurl's own host check covers).
inline constexpr DWORD kChainIgnoreBits = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                                          SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_WEAK_SIGNATURE |
                                          SECURITY_FLAG_IGNORE_REVOCATION;

// A CURLOPT_SSL_CTX_FUNCTION: installs a verify callback that accepts the
// chain problems named by the DWORD of ignore bits that ignoreFlags points
// to (CURLOPT_SSL_CTX_DATA; it must outlive the transfer) and refuses every
// other one.
CURLcode PrepareTls(CURL* easy, void* sslContext, void* ignoreFlags);
