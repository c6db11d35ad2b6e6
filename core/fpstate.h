// The floating-point control state every call computes under (round to nearest, subnormals kept), and the scope that sets it on a thread and restores the thread's own state afterwards.
//
// The results are defined by IEEE double arithmetic rounded to nearest with
// subnormal inputs and results kept. The control state that decides this
// belongs to each thread: the host's thread (or a library in the host
// process) may have set another rounding mode or flush-to-zero, and a new
// thread starts with the state of the thread that created it. So every
// thread that computes part of a call (the calling thread around the whole
// call, each pool worker around its share) holds a FloatingPointScope for it:
//
//   x86-64 (MXCSR): rounding control to nearest, FTZ and DAZ off. The x87
//     control word is left alone: nothing on the path runs x87 instructions
//     (checked with objdump: the built MEX files, and the double cos and sin
//     of glibc and of Wine's msvcrt.dll, are SSE/AVX code; the x86-64 ABIs
//     pass and return doubles in SSE registers).
//   aarch64 (FPCR): RMode to nearest, FZ off, DN off (a default NaN would
//     replace the NaN the arithmetic propagates), and, where the CPU has
//     them (FEAT_AFP; the bits read as zero elsewhere), AH, FIZ and NEP off
//     (NEP would keep the upper lanes of a scalar result's register, which
//     compiled code may take to be zero). FZ16 only affects half precision
//     and is left.
//   elsewhere (hosted builds only): the C library's rounding mode.
//
// Exception masks are left as the thread had them: they decide whether an
// exception traps, not the bits of a result. The scope's end writes back
// the thread's whole state, its exception flags included, so a call leaves
// the caller's state exactly as it found it, whatever its thread count.
#pragma once

#include "core/platform.h"

#if !defined(__x86_64__) && !defined(_M_X64) && !defined(__aarch64__)
#if defined(SHRINKAGE_FREESTANDING)
#error "no floating-point control for this target"
#endif
#include <cfenv>
#endif

#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace fpstate {

#if defined(__x86_64__) || defined(_M_X64)

// MXCSR: the rounding control (bits 13-14, 00 = to nearest), flush to zero
// (bit 15) and denormals are zero (bit 6); the flags (bits 0-5) and masks
// (bits 7-12) are not cleared.
constexpr uint32_t kRoundingControl = 0x6000u;
constexpr uint32_t kFlushToZero = 0x8000u;
constexpr uint32_t kDenormalsAreZero = 0x0040u;
constexpr uint32_t kCallClears = kRoundingControl | kFlushToZero | kDenormalsAreZero;

struct State {
  uint32_t mxcsr;
};

inline State read() {
  State s;
#if defined(_MSC_VER) && !defined(__clang__)
  s.mxcsr = _mm_getcsr();
#else
  __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr) : : "memory");
#endif
  return s;
}

inline void write(const State& s) {
#if defined(_MSC_VER) && !defined(__clang__)
  _mm_setcsr(s.mxcsr);
#else
  __asm__ volatile("ldmxcsr %0" : : "m"(s.mxcsr) : "memory");
#endif
}

inline bool isCallState(const State& s) { return (s.mxcsr & kCallClears) == 0; }
inline State callStateFrom(const State& s) { return State{s.mxcsr & ~kCallClears}; }
inline bool same(const State& a, const State& b) { return a.mxcsr == b.mxcsr; }

// The call state from a thread's saved one, and that state back.
inline void enterCallState(const State& saved) { write(callStateFrom(saved)); }
inline void restore(const State& saved) { write(saved); }

#elif defined(__aarch64__)

// FPCR: RMode (bits 22-23, 00 = to nearest), FZ (bit 24), DN (bit 25), NEP
// (bit 2), AH (bit 1) and FIZ (bit 0). FPSR holds the cumulative exception flags.
constexpr uint64_t kRoundingMode = uint64_t(3) << 22;
constexpr uint64_t kFlushToZero = uint64_t(1) << 24;
constexpr uint64_t kDefaultNaN = uint64_t(1) << 25;
constexpr uint64_t kScalarLanesKept = uint64_t(1) << 2;
constexpr uint64_t kAlternateHandling = uint64_t(1) << 1;
constexpr uint64_t kFlushInputsToZero = uint64_t(1) << 0;
constexpr uint64_t kCallClears =
    kRoundingMode | kFlushToZero | kDefaultNaN | kScalarLanesKept | kAlternateHandling | kFlushInputsToZero;

struct State {
  uint64_t fpcr;
  uint64_t fpsr;
};

inline State read() {
  State s;
  __asm__ volatile("mrs %0, fpcr" : "=r"(s.fpcr) : : "memory");
  __asm__ volatile("mrs %0, fpsr" : "=r"(s.fpsr) : : "memory");
  return s;
}

inline void writeControl(uint64_t fpcr) { __asm__ volatile("msr fpcr, %0" : : "r"(fpcr) : "memory"); }

inline void writeStatus(uint64_t fpsr) { __asm__ volatile("msr fpsr, %0" : : "r"(fpsr) : "memory"); }

inline void write(const State& s) {
  writeControl(s.fpcr);
  writeStatus(s.fpsr);
}

inline bool isCallState(const State& s) { return (s.fpcr & kCallClears) == 0; }
inline State callStateFrom(const State& s) { return State{s.fpcr & ~kCallClears, s.fpsr}; }
inline bool same(const State& a, const State& b) { return a.fpcr == b.fpcr && a.fpsr == b.fpsr; }

// The call state from a thread's saved one, and that state back. Writing
// FPCR may serialise the core: it is written back only when it was changed.
inline void enterCallState(const State& saved) { writeControl(callStateFrom(saved).fpcr); }
inline void restore(const State& saved) {
  if (!isCallState(saved)) writeControl(saved.fpcr);
  writeStatus(saved.fpsr);
}

#else

struct State {
  std::fenv_t environment;
  int rounding;
};

inline State read() {
  State s;
  std::fegetenv(&s.environment);
  s.rounding = std::fegetround();
  return s;
}

inline void write(const State& s) { std::fesetenv(&s.environment); }
inline bool isCallState(const State& s) { return s.rounding == FE_TONEAREST; }

inline void enterCallState(const State&) { std::fesetround(FE_TONEAREST); }
inline void restore(const State& saved) { write(saved); }

#endif

}  // namespace fpstate

// Puts the running thread into the call state for the scope's life and
// writes its own state back at the end (on every return path). Each host's
// entry point takes one around the whole call (gateway/host_api.h,
// gateway/octave_host.h), each pool worker one around its share of a call.
class FloatingPointScope {
 public:
  FloatingPointScope() : saved_(fpstate::read()) {
    // Nothing is written when the thread is in the call state already, as
    // the host's threads normally are.
    if (!fpstate::isCallState(saved_)) fpstate::enterCallState(saved_);
  }
  ~FloatingPointScope() { fpstate::restore(saved_); }
  FloatingPointScope(const FloatingPointScope&) = delete;
  FloatingPointScope& operator=(const FloatingPointScope&) = delete;

 private:
  fpstate::State saved_;
};
