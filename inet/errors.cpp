#include "inet/errors.h"

#include <openssl/x509_vfy.h>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// OpenSSL's verify code for an error it has no better name for.
constexpr long kVerifyCatchAll = 1;

// What was wrong with the certificate, as OpenSSL's verify result says.
DWORD ErrorOfRefusedCertificate(CURL* easy) {
  long verify = X509_V_OK;
  if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK) verify = -1;
  switch (verify) {
    // A sound chain with a refused certificate: the name was wrong (libcurl's
    // own name check leaves OpenSSL's catch-all code 1 behind).
    case X509_V_OK:
    case kVerifyCatchAll:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return ERROR_INTERNET_SEC_CERT_NOT_YET_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return ERROR_INTERNET_SEC_CERT_SELF_SIGNED;
    // No certificate the server sent leads to one trusted here: an
    // intermediate it left out, or an authority nobody here knows.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ERROR_INTERNET_INVALID_CA;
    default:
      return ERROR_INTERNET_SEC_INVALID_CERT;
  }
}

}  // namespace

DWORD GetLastError() { return lastError; }

bool Fail(DWORD error) {
  lastError = error;
  return false;
}

DWORD ErrorOfCurl(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorOfRefusedCertificate(easy);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_SECURE_FAILURE;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

DWORD ErrorOfProxy(CURL* easy, CURLcode code, bool tlsProxy) {
  long connectAnswer = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectAnswer) != CURLE_OK) connectAnswer = 0;
  // Only the proxy answers a CONNECT; some say 401 to a wrong password.
  if (connectAnswer == 407 || connectAnswer == 401) return ERROR_INTERNET_PROXY_AUTH_REQUIRED;
  if (connectAnswer == 500 || (connectAnswer >= 502 && connectAnswer <= 504)) {
    return ERROR_INTERNET_PROXY_TARGET_UNREACHABLE;
  }
  if (connectAnswer >= 300) return ERROR_INTERNET_PROXY_REFUSED;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_PROXY_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_PROXY_SERVER_UNREACHABLE;
    case CURLE_OPERATION_TIMEDOUT: {
      // Timed out before a connection to the proxy stood: it is not there.
      curl_off_t connectTime = 0;
      if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime == 0) {
        return ERROR_INTERNET_PROXY_SERVER_UNREACHABLE;
      }
      return ERROR_SUCCESS;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      // Before a CONNECT was answered (or with no CONNECT at all, for a
      // plain-HTTP URL) the only TLS under way was the proxy's own.
      return tlsProxy && connectAnswer == 0 ? ERROR_INTERNET_PROXY_SECURE_FAILURE : ERROR_SUCCESS;
    case CURLE_PROXY: {
      long why = CURLPX_OK;
      if (curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &why) != CURLE_OK) why = CURLPX_OK;
      switch (why) {
        case CURLPX_NO_AUTH:
        case CURLPX_USER_REJECTED:
        case CURLPX_SEND_AUTH:
        case CURLPX_RECV_AUTH:
        case CURLPX_LONG_USER:
        case CURLPX_LONG_PASSWD:
          return ERROR_INTERNET_PROXY_AUTH_REQUIRED;
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
        case CURLPX_REPLY_CONNECTION_REFUSED:
        case CURLPX_REPLY_TTL_EXPIRED:
          return ERROR_INTERNET_PROXY_TARGET_UNREACHABLE;
        default:
          return ERROR_INTERNET_PROXY_REFUSED;
      }
    }
    default:
      return ERROR_SUCCESS;
  }
}
