// Large buffers that are filled at once (a store image, a walk's mark set, a batch of chunks): fresh
// memory is faulted in page by page, which huge pages make many times cheaper where the system grants
// them on request (transparent huge pages in "madvise" mode). Advice only: where they are not offered,
// nothing changes.
#pragma once

#include <cstdint>

// Advises the whole pages within [buffer, buffer + bytes) for huge pages when the range spans at least
// one huge page.
void chunkStoreAdviseHugePages(void* buffer, uint64_t bytes);
