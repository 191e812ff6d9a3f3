/*
 * Lets a TLS handshake accept the certificate problems a request chose to ignore. PrepareTls
 * stores the request's pointer to its ignore bits on the SSL_CTX under one ex_data index and
 * installs VerifyCertificate. OpenSSL calls that callback for each check. The callback reaches the
 * bits through the SSL and its context, and accepts an error only when IsIgnored ties it to a set
 * bit.
 */
#include "inet/certificates.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

int IgnoreFlagsIndex() {
  // Allocated once, on first use from any thread. A negative index means none could be had, which
  // PrepareTls turns into a failure.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool IsIgnored(int error, DWORD ignore) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ignore & SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return ignore & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ignore & SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    case X509_V_ERR_INVALID_PURPOSE:
      return ignore & SECURITY_FLAG_IGNORE_WRONG_USAGE;
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
      return ignore & SECURITY_FLAG_IGNORE_WEAK_SIGNATURE;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CERT_REVOKED:
      return ignore & SECURITY_FLAG_IGNORE_REVOCATION;
    default:
      return false;
  }
}

int VerifyCertificate(int preverified, X509_STORE_CTX* store) {
  if (preverified) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return 0;
  const auto* ignore = static_cast<const DWORD*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), IgnoreFlagsIndex()));
  // No stored bits, or an error that no set bit covers, keeps the refusal. With SSL_VERIFY_PEER
  // that ends the handshake.
  if (!ignore || !IsIgnored(X509_STORE_CTX_get_error(store), *ignore)) return 0;
  // Clearing the error keeps it out of the handshake's final verify result,
  // which libcurl checks on its own.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace

CURLcode PrepareTls(CURL*, void* sslContext, void* ignoreFlags) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  if (IgnoreFlagsIndex() < 0 || !SSL_CTX_set_ex_data(context, IgnoreFlagsIndex(), ignoreFlags)) {
    return CURLE_SSL_CERTPROBLEM;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCertificate);
  return CURLE_OK;
}
