#include "runtime/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void MapPagesNow(void* start, std::size_t bytes) {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (start == nullptr || pageSize <= 0) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  // madvise takes whole pages; the partial ones at the ends fault in as usual.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + bytes) / page * page;
  if (end <= first) return;
  // MADV_POPULATE_WRITE (Linux 5.14) faults the pages in writable but writes
  // nothing. An older kernel says EINVAL; a range freed meanwhile, ENOMEM:
  // either way the pages are left to fault in when written.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}
