// Advice to the operating system about the pages of a call's large output blocks: transparent huge pages on Linux, nothing elsewhere.
//
// A large output block is new memory at every call (the host's allocator
// maps it afresh and unmaps it when the output is freed, or hands out heap
// it has just grown or given back), so each of its
// pages faults in, zeroed by the system, when the kernel threads first write
// it: on Linux about 1 us per 4 KiB page, several times the kernel's own
// work on such a block. Backed by 2 MiB pages instead, the block faults 512
// times less often. The advice covers only whole 2 MiB pages inside the
// block (its start rounded up, its end rounded down): it never reaches
// memory outside the block, never touches a page, and leaves the contents,
// the allocator and its bookkeeping as they were (the block is still freed
// by whoever allocated it, and its memory returned as before). On a block
// inside the allocator's heap (below glibc's mapping threshold) the advice
// stays with that range of the heap after the block is freed, until the
// heap shrinks below it; the kernel threads have written every page of the
// range by then, so what the allocator puts there next reuses those pages
// as before, and only pages it discards and faults in afresh would come as
// huge pages. It is advice: a system that refuses it (transparent huge
// pages off, or `never`) or has none (macOS, Windows, where large pages need
// privileges a MATLAB user does not have) changes nothing.
//
// One source, core/pages.cpp, holds the Linux call and the empty form for
// every other system.
#pragma once

#include "core/platform.h"

// The huge-page size the advice is for (x86-64 and aarch64 Linux with 4 KiB
// base pages), and the smallest block advised: one that always holds at
// least one whole huge page, however it is aligned.
constexpr size_t kHugePageBytes = size_t(2) << 20;
constexpr size_t kHugePageAdviceMinimum = 2 * kHugePageBytes;

// The part of the block [start, start + bytes) that the advice covers: the
// whole kHugePageBytes pages inside it, [first, first + bytes). Empty
// (bytes 0) for a block below kHugePageAdviceMinimum, and for one that would
// wrap the address space.
struct PageRange {
  uintptr_t first;
  size_t bytes;
};
PageRange hugePageInterior(uintptr_t start, size_t bytes);

// Advises huge pages for the interior of the block at `block` (bytes long,
// a live block of the caller's, not yet written): on Linux madvise
// MADV_HUGEPAGE over hugePageInterior, its result ignored; elsewhere
// nothing. Called on the calling thread, before the kernel threads write
// the block.
void adviseHugePages(void* block, size_t bytes);
