#include "inet/abort.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {
// A signal handler may only touch lock-free atomics and make plain system calls.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> abortRequested{false};
// Made before main, so no handler ever races its creation.
const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}  // namespace

void SetInternetAbort(bool on) noexcept {
  abortRequested.store(on, std::memory_order_release);
  if (wakeFd < 0) return;
  if (on) {
    const std::uint64_t one = 1;
    // Only a full counter refuses the write, and then it is readable already.
    [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
  } else {
    std::uint64_t drained = 0;
    // Nonblocking: an empty counter answers EAGAIN, which is what we want.
    [[maybe_unused]] const ssize_t n = read(wakeFd, &drained, sizeof drained);
  }
}

bool InternetAbortRequested() noexcept { return abortRequested.load(std::memory_order_acquire); }

int InternetAbortWakeFd() noexcept { return wakeFd; }
