#include "chunkstore/memory/huge_pages.h"

#include <sys/mman.h>

namespace {

constexpr uintptr_t kPageSize = 4096;
constexpr uint64_t kHugePageSize = 2 << 20;

}  // namespace

void chunkStoreAdviseHugePages(void* buffer, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  if (buffer == nullptr || bytes < kHugePageSize) return;
  // From the page the buffer starts in: a large allocation starts just past the allocator's header in
  // a mapping aligned to a huge page, and leaving that first page out would keep the first huge page
  // from being granted. Advice on a page shared with other memory changes only how it is backed.
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer) & ~(kPageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kPageSize - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)bytes;
#endif
}
