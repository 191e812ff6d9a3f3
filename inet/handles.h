// The layer's handles: what a session, a connection and a request hold, and
// the registry that owns them.
//
// A HINTERNET is a number from a counter, never an address and never handed
// out twice, so a stale handle is refused instead of reaching a newer
// object. A lookup shares ownership of the handle with the caller, so a
// close on another thread never pulls it from under a call in progress.
//
//   HandlePtr h = FindHandle(request, InternetHandle::Kind::kRequest);
//   if (!h) return false;                 // last error already set
//   std::lock_guard lock(h->mutex);       // one call at a time on a handle
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "inet/inet.h"
#include "inet/proxy_route.h"

class CancelToken;

inline constexpr DWORD kDefaultTimeoutMs = 60000;

// What a handle carries; a child starts from a copy of its parent's.
struct HandleSettings {
  // Session.
  std::string agent;
  ProxyRoute proxy;  // empty: direct
  std::string proxyUser;
  std::string proxyPassword;
  DWORD connectTimeoutMs = kDefaultTimeoutMs;
  DWORD receiveTimeoutMs = kDefaultTimeoutMs;
  std::string caFile;  // "": the system's CA store

  // Connection.
  std::string host;
  INTERNET_PORT port = 0;

  // Request.
  std::string verb;
  std::string target;  // already encoded
  std::string referrer;
  std::string accept;
  bool http10 = false;
  DWORD flags = 0;
  DWORD securityFlags = 0;
  CancelToken* cancel = nullptr;
  DWORD totalTimeoutMs = 0;  // 0: none
  InternetLowSpeed lowSpeed;
  std::uint64_t maxBodyBytes = 0;  // 0: none
  InternetBodySink bodySink;
  std::string linkedFrom;  // host; "": not linked
};

// The answer of a request's last send.
struct HandleAnswer {
  bool answered = false;
  std::string headers;  // lines of the final status line on, each ended by CR LF
  std::string body;
  std::size_t readOffset = 0;
  std::string url;  // of the final answer, after redirects
};

struct InternetHandle {
  enum class Kind { kSession, kConnection, kRequest };

  InternetHandle(Kind k, HandleSettings s) : kind(k), settings(std::move(s)) {}

  const Kind kind;
  // Held across every call that reads or writes settings or answer.
  std::mutex mutex;
  HandleSettings settings;
  HandleAnswer answer;

  // Set by InternetCloseHandle; a transfer in flight on the handle then ends.
  std::atomic<bool> closed{false};
  // The wake-up of the transfer in flight, called on close.
  void SetWake(std::function<void()> wake);
  void Wake();

 private:
  std::mutex wakeMutex_;
  std::function<void()> wake_;
};

using HandlePtr = std::shared_ptr<InternetHandle>;

// Registers handle and returns its new HINTERNET.
HINTERNET RegisterHandle(HandlePtr handle);

// The live handle h, of kind k when one is named; else null, with the last
// error set (ERROR_INVALID_HANDLE, ERROR_INTERNET_INCORRECT_HANDLE_TYPE).
HandlePtr FindHandle(HINTERNET h, std::optional<InternetHandle::Kind> k = std::nullopt);

// Takes h out of the registry and wakes a transfer in flight on it. The
// object lives on while a call still holds it. False (ERROR_INVALID_HANDLE)
// for an unknown handle.
bool UnregisterHandle(HINTERNET h);
