// The few C library pieces the core needs (fixed-width integers, heap, cos and sin), for hosted and freestanding targets.
#pragma once

#if defined(SHRINKAGE_FREESTANDING)
// Cross builds without the target's C library headers (x86-64 macOS from Linux):
// the compiler's own freestanding headers give the integer types, and the four
// C library functions are declared here with their standard signatures.
#include <stddef.h>
#include <stdint.h>
extern "C" {
double cos(double);
double sin(double);
void* malloc(size_t);
void free(void*);
}
namespace platform {
inline double cosine(double x) { return ::cos(x); }
inline double sine(double x) { return ::sin(x); }
inline void* allocate(size_t bytes) { return ::malloc(bytes); }
inline void release(void* p) { ::free(p); }
}  // namespace platform
#else
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#if defined(__MINGW32__)
// MinGW's own cos and sin (x87 fcos/fsin) lose accuracy near multiples of pi/2, so call msvcrt.dll's through its import slots.
extern "C" double (*__imp_cos)(double);
extern "C" double (*__imp_sin)(double);
#endif
namespace platform {
#if defined(__MINGW32__)
inline double cosine(double x) { return __imp_cos(x); }
inline double sine(double x) { return __imp_sin(x); }
#else
inline double cosine(double x) { return std::cos(x); }
inline double sine(double x) { return std::sin(x); }
#endif
inline void* allocate(size_t bytes) { return std::malloc(bytes); }
inline void release(void* p) { std::free(p); }
}  // namespace platform
#endif
