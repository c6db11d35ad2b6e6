// Data blocks of host arrays: guard-page mappings where POSIX has them, exact-size calloc (or malloc) blocks everywhere.
#include "host/block.h"

#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define HOST_HAVE_GUARD_PAGES 1
#else
#define HOST_HAVE_GUARD_PAGES 0
#endif

namespace hostblock {

namespace {

Block heapBlock(size_t bytes, bool zeroed) {
  Block block = {zeroed ? std::calloc(1, bytes) : std::malloc(bytes), nullptr, 0};
  return block;
}

#if HOST_HAVE_GUARD_PAGES
size_t pageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

Block guardedBlock(size_t bytes) {
  Block block = {nullptr, nullptr, 0};
  const size_t page = pageSize();
  size_t total = 0;
  if (!guardedMappingBytes(bytes, page, &total)) return block;
  const size_t dataPages = total / page - 2;
  void* mapping = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return block;
  char* first = static_cast<char*>(mapping) + page;
  if (mprotect(first, dataPages * page, PROT_READ | PROT_WRITE) != 0) {
    munmap(mapping, total);
    return block;
  }
  // Push the block to the end of its pages so that its last byte touches the
  // trailing guard page. The page size is a multiple of the element size,
  // so the start stays aligned to it.
  const size_t slack = dataPages * page - bytes;
  block.data = first + slack;
  block.mapping = mapping;
  block.mappingBytes = total;
  return block;  // fresh anonymous pages are zero
}
#endif

}  // namespace

bool guardedMappingBytes(size_t bytes, size_t page, size_t* total) {
  // dataPages <= SIZE_MAX / page + 1, so it never wraps; (dataPages + 2) *
  // page fits exactly when dataPages + 2 <= SIZE_MAX / page. Without this
  // check a block within two pages of the address-space limit wraps to a
  // mapping of one or two pages that mprotect then "covers" with a wrapped
  // length of zero, and the huge block is handed out. Tests that fail
  // without it: HostBlock.GuardedMappingSizeNeverWraps and
  // HostTest.GuardedBlocksNearTheAddressSpaceLimitAreRefused.
  const size_t dataPages = bytes / page + (bytes % page != 0 ? 1 : 0);
  if (dataPages > static_cast<size_t>(-1) / page - 2) return false;
  *total = (dataPages + 2) * page;
  return true;
}

bool guardPagesAvailable() { return HOST_HAVE_GUARD_PAGES != 0; }

Block allocate(size_t bytes, bool guarded, bool zeroed) {
#if HOST_HAVE_GUARD_PAGES
  if (guarded) return guardedBlock(bytes);
#else
  (void)guarded;
#endif
  return heapBlock(bytes, zeroed);
}

void release(const Block& block) {
#if HOST_HAVE_GUARD_PAGES
  if (block.mapping != nullptr) {
    munmap(block.mapping, block.mappingBytes);
    return;
  }
#endif
  std::free(block.data);
}

}  // namespace hostblock
