/*
 * Asks the kernel to back a buffer of 2 MiB or more with huge pages; where MADV_HUGEPAGE is
 * undefined it does nothing.
 */
#include "chunkstore/huge_pages.h"

#include <sys/mman.h>

namespace {

constexpr uintptr_t kPageSize = 4096;
constexpr uint64_t kHugePageSize = 2 << 20;

}  // namespace

void csAdviseHugePages(void* buffer, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  if (buffer == nullptr || bytes < kHugePageSize) return;
  // The start is rounded up, as madvise needs it page-aligned, and the end down, so pages shared
  // with neighbouring data are left out.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + kPageSize - 1) & ~(kPageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kPageSize - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)bytes;
#endif
}
