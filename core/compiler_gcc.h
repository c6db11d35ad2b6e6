// GCC and clang: the compiler-specific pieces of the core (core/compiler.h) as builtins, which need no C library header (the freestanding macOS build has none).
#pragma once

// Internal linkage: the vector paths' translation units are compiled for
// other instruction sets, and the linker must never pick their copy for the
// scalar one's calls.
namespace {
inline double squareRootOf(double a) { return __builtin_sqrt(a); }
inline double magnitudeOf(double a) { return __builtin_fabs(a); }
inline void copyBytes(void* to, const void* from, size_t bytes) { __builtin_memcpy(to, from, bytes); }
inline double positiveInfinity() { return __builtin_inf(); }
}  // namespace

inline int64_t atomicFetchAdd(int64_t* p, int64_t v) { return __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }
inline int64_t atomicLoadAcquire(const int64_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void atomicStoreRelease(int64_t* p, int64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline int64_t atomicExchangeAcquire(int64_t* p, int64_t v) { return __atomic_exchange_n(p, v, __ATOMIC_ACQUIRE); }
// Sequentially consistent, so that the pool's job word orders every access around it.
inline bool atomicCompareExchange(int64_t* p, int64_t* expected, int64_t desired) {
  return __atomic_compare_exchange_n(p, expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
inline int64_t atomicFetchOr(int64_t* p, int64_t v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline int64_t atomicFetchAddOrdered(int64_t* p, int64_t v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}
