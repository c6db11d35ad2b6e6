// The compiler-specific pieces of the core behind one interface: a correctly rounded square root, the absolute value, bit copies, infinity, 64-bit atomics and a spin-wait hint.
//
// GCC and clang (core/compiler_gcc.h) build every shipped file and every
// test here: GCC for Linux, MinGW-w64 and aarch64, clang for the Mach-O
// bundles. core/compiler_msvc.h is for a Windows user who builds from source
// with Microsoft's compiler (build_shrinkage); no MSVC is available here, so
// it has never been compiled: it is written from the compiler's documented
// intrinsics and is untested.
//
// Each header defines, as inline functions (the first four with internal
// linkage, as core/lanes.h has):
//   double squareRootOf(double)      IEEE square root, correctly rounded, no errno
//   double magnitudeOf(double)       |x| (clears the sign bit; NaN keeps its payload)
//   void copyBytes(void*, const void*, size_t)   memcpy, for bit casts
//   double positiveInfinity()
//   atomicFetchAdd, atomicLoadAcquire, atomicStoreRelease, atomicExchangeAcquire,
//   atomicCompareExchange (sequentially consistent), atomicFetchOr and
//   atomicFetchAddOrdered (sequentially consistent) on int64_t, and
//   cpuRelax() (the spin-wait hint of the processor, or nothing).
#pragma once

#include "core/platform.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include "core/compiler_msvc.h"
#else
#include "core/compiler_gcc.h"
#endif
