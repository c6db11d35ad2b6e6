// Huge-page advice for large output blocks (core/pages.h): madvise on Linux, nothing on macOS and Windows.
#include "core/pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

PageRange hugePageInterior(uintptr_t start, size_t bytes) {
  const PageRange none = {0, 0};
  if (bytes < kHugePageAdviceMinimum || start > UINTPTR_MAX - bytes) return none;
  const uintptr_t mask = kHugePageBytes - 1;
  // The block ends at most at UINTPTR_MAX, so rounding its start up cannot
  // wrap: start + mask <= end, given bytes > mask.
  const uintptr_t first = (start + mask) & ~mask;
  const uintptr_t last = (start + bytes) & ~mask;
  if (last <= first) return none;
  const PageRange range = {first, size_t(last - first)};
  return range;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
void adviseHugePages(void* block, size_t bytes) {
  const PageRange range = hugePageInterior(reinterpret_cast<uintptr_t>(block), bytes);
  if (range.bytes == 0) return;
  // Refused advice (EINVAL where the kernel has no transparent huge pages)
  // leaves the block as it was: nothing to report.
  (void)madvise(reinterpret_cast<void*>(range.first), range.bytes, MADV_HUGEPAGE);
}
#else
void adviseHugePages(void*, size_t) {}
#endif
