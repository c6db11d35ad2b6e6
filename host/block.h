// Data blocks of host arrays: exact-size heap blocks, or blocks whose last byte is followed by an inaccessible page.
#pragma once

#include <stddef.h>

namespace hostblock {

struct Block {
  void* data;     // the bytes handed out; null for an empty block
  void* mapping;  // start of the page mapping when guarded, else null
  size_t mappingBytes;
};

// True where guard pages can be made (POSIX mmap/mprotect).
bool guardPagesAvailable();

// A zeroed block of exactly `bytes` bytes (bytes > 0). Guarded: the block
// ends at a PROT_NONE page, and a PROT_NONE page precedes the block's first
// page; the start is then aligned to the largest power of two (up to the page
// size) that divides bytes, so element alignment holds. Unguarded: calloc.
// On failure data is null. With `zeroed` false an unguarded block comes from
// malloc, its pages untouched (a host's uninitialised block); a guarded one
// is zero either way.
Block allocate(size_t bytes, bool guarded, bool zeroed = true);

// Releases a block from allocate (an empty one too).
void release(const Block& block);

// The size of the mapping that holds a guarded block of `bytes` bytes: the
// data pages (bytes rounded up to whole pages of `page` bytes) and one guard
// page on each side. False, with *total untouched, when that size does not
// fit in size_t. page > 0. allocate refuses such blocks.
bool guardedMappingBytes(size_t bytes, size_t page, size_t* total);

}  // namespace hostblock
