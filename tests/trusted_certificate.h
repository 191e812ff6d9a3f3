// While it lives, the request layer verifies servers against a CA file of
// the test's (a self-signed certificate of ours) instead of the system's.
#pragma once

#include <string>
#include <utility>

#include "inet/inet.h"

class TrustedCertificate {
 public:
  explicit TrustedCertificate(std::string caFile) : caFile_(std::move(caFile)) {
    ok_ = InternetSetOptionA(nullptr, INTERNET_OPTION_CA_FILE, caFile_.data(), static_cast<DWORD>(caFile_.size()));
  }
  ~TrustedCertificate() { InternetSetOptionA(nullptr, INTERNET_OPTION_CA_FILE, nullptr, 0); }
  TrustedCertificate(const TrustedCertificate&) = delete;
  TrustedCertificate& operator=(const TrustedCertificate&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string caFile_;
  bool ok_ = false;
};
