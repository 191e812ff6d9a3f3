#include "inet/abort.h"

#include <atomic>

namespace {
// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> abortRequested{false};
}  // namespace

void SetInternetAbort(bool on) noexcept { abortRequested.store(on, std::memory_order_relaxed); }

bool InternetAbortRequested() noexcept { return abortRequested.load(std::memory_order_relaxed); }
