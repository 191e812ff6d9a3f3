/*
 * Maps each HINTERNET to a shared handle in one process-wide registry guarded by a mutex.
 * RegisterHandle stores a new handle under the next counter value, FindHandle copies out a shared
 * owner and checks its kind, and UnregisterHandle removes the entry, marks the handle closed and
 * runs its wake-up. Lookups and removals let go of the registry lock before they touch the handle
 * itself, so a slow wake-up never holds up other threads' lookups.
 */
#include "inet/handles.h"

#include <unordered_map>
#include <utility>

#include "inet/errors.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::uint64_t lastId = 0;
  std::unordered_map<std::uint64_t, HandlePtr> handles;
};

Registry& Handles() {
  static Registry registry;
  return registry;
}

// A HINTERNET is only a name for the number: it is never dereferenced.
std::uint64_t IdOf(HINTERNET h) { return reinterpret_cast<std::uintptr_t>(h); }
HINTERNET HandleOf(std::uint64_t id) { return reinterpret_cast<HINTERNET>(static_cast<std::uintptr_t>(id)); }

}  // namespace

void InternetHandle::SetWake(std::function<void()> wake) {
  std::lock_guard lock(wakeMutex_);
  wake_ = std::move(wake);
}

void InternetHandle::Wake() {
  std::lock_guard lock(wakeMutex_);
  if (wake_) wake_();
}

HINTERNET RegisterHandle(HandlePtr handle) {
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  // Pre-increment makes the first id 1, so no handle is ever registered under the null HINTERNET.
  const std::uint64_t id = ++r.lastId;
  r.handles.emplace(id, std::move(handle));
  return HandleOf(id);
}

HandlePtr FindHandle(HINTERNET h, std::optional<InternetHandle::Kind> k) {
  HandlePtr found;
  {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    auto it = r.handles.find(IdOf(h));
    if (it != r.handles.end()) found = it->second;
  }
  if (!found) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (k && found->kind != *k) {
    Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return found;
}

bool UnregisterHandle(HINTERNET h) {
  HandlePtr released;
  {
    Registry& r = Handles();
    std::lock_guard lock(r.mutex);
    auto it = r.handles.find(IdOf(h));
    if (it == r.handles.end()) return Fail(ERROR_INVALID_HANDLE);
    released = std::move(it->second);
    r.handles.erase(it);
  }
  // closed is stored before Wake, so a transfer woken by it already sees the flag; both happen
  // outside the registry lock.
  released->closed.store(true, std::memory_order_release);
  released->Wake();
  // When no call holds it any more, the handle goes with released.
  return true;
}
