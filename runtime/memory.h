// Memory made ready ahead of its use, by the thread that has time for it.
#pragma once

#include <cstddef>

// Maps the whole pages inside [start, start + bytes) now, as a write would,
// without changing a byte of them, so that the thread that fills them later
// takes no page fault there. Only a hint: where the kernel cannot do it the
// pages fault in as they are first written, as they would anyway. Pages
// already mapped stay as they are, so memory another thread is writing may
// be given.
//   std::vector<Row> room; room.reserve(n);
//   MapPagesNow(room.data(), room.capacity() * sizeof(Row));
void MapPagesNow(void* start, std::size_t bytes);
