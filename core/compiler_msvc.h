// Microsoft's compiler: the compiler-specific pieces of the core (core/compiler.h) from its standard headers and intrinsics. Never compiled here (no MSVC): untested.
#pragma once

#include <intrin.h>

#include <cmath>
#include <cstring>
#include <limits>

// Internal linkage: the vector paths' translation units are compiled for
// other instruction sets, and the linker must never pick their copy for the
// scalar one's calls.
namespace {
// std::sqrt is the correctly rounded instruction under /fp:precise (the
// default; never /fp:fast, which would also contract and reassociate).
inline double squareRootOf(double a) { return std::sqrt(a); }
inline double magnitudeOf(double a) { return std::fabs(a); }
inline void copyBytes(void* to, const void* from, size_t bytes) { std::memcpy(to, from, bytes); }
inline double positiveInfinity() { return std::numeric_limits<double>::infinity(); }
}  // namespace

inline int64_t atomicFetchAdd(int64_t* p, int64_t v) { return _InterlockedExchangeAdd64(reinterpret_cast<volatile long long*>(p), v); }
inline int64_t atomicLoadAcquire(const int64_t* p) {
  const int64_t v = *static_cast<const volatile int64_t*>(p);
  _ReadWriteBarrier();
  return v;
}
inline void atomicStoreRelease(int64_t* p, int64_t v) {
  _ReadWriteBarrier();
  *static_cast<volatile int64_t*>(p) = v;
}
inline int64_t atomicExchangeAcquire(int64_t* p, int64_t v) {
  return _InterlockedExchange64(reinterpret_cast<volatile long long*>(p), v);
}
inline bool atomicCompareExchange(int64_t* p, int64_t* expected, int64_t desired) {
  const int64_t seen = _InterlockedCompareExchange64(reinterpret_cast<volatile long long*>(p), desired, *expected);
  if (seen == *expected) return true;
  *expected = seen;
  return false;
}
inline int64_t atomicFetchOr(int64_t* p, int64_t v) { return _InterlockedOr64(reinterpret_cast<volatile long long*>(p), v); }
inline int64_t atomicFetchAddOrdered(int64_t* p, int64_t v) { return atomicFetchAdd(p, v); }
#if defined(_M_X64)
inline void cpuRelax() { _mm_pause(); }
#else
inline void cpuRelax() { __yield(); }
#endif
