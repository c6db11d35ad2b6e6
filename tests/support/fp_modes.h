// The floating-point modes a caller may leave its thread in (each rounding mode, flush-to-zero and denormals-are-zero alone and together), and the whole states, exception flags included, that a call must leave as it found them; for the tests, the platform harness and the Octave tests' call_in_fpstate.oct.
#pragma once

#include <string>
#include <vector>

#include "core/fpstate.h"

namespace fpmodes {

struct Mode {
  const char* name;
#if defined(__aarch64__)
  uint64_t fpcrBits;  // set in FPCR on top of the state found
#else
  uint32_t mxcsrBits;  // set in MXCSR on top of the state found
#endif
};

// `base` with the mode's bits set on top.
inline fpstate::State withMode(fpstate::State s, const Mode& mode) {
#if defined(__aarch64__)
  s.fpcr |= mode.fpcrBits;
#else
  s.mxcsr |= mode.mxcsrBits;
#endif
  return s;
}

// Sets the mode's bits on top of `base` on the running thread.
inline void enter(const fpstate::State& base, const Mode& mode) { fpstate::write(withMode(base, mode)); }

#if defined(__aarch64__)
// Whether this CPU keeps FPCR bits `bits` (bits a CPU lacks read as zero).
inline bool keeps(uint64_t bits) {
  const fpstate::State before = fpstate::read();
  fpstate::State s = before;
  s.fpcr |= bits;
  fpstate::write(s);
  const bool kept = (fpstate::read().fpcr & bits) == bits;
  fpstate::write(before);
  return kept;
}
#endif

// Every mode this machine has, the rounding modes first.
inline std::vector<Mode> all() {
#if defined(__aarch64__)
  std::vector<Mode> modes = {
      {"upward", uint64_t(1) << 22},        {"downward", uint64_t(2) << 22},
      {"toward zero", uint64_t(3) << 22},   {"flush to zero", fpstate::kFlushToZero},
      {"default NaN", fpstate::kDefaultNaN}, {"flush to zero, default NaN, upward", fpstate::kFlushToZero | fpstate::kDefaultNaN | (uint64_t(1) << 22)},
  };
  if (keeps(fpstate::kFlushInputsToZero)) modes.push_back({"flush inputs to zero", fpstate::kFlushInputsToZero});
  if (keeps(fpstate::kAlternateHandling | fpstate::kFlushToZero)) {
    modes.push_back({"alternate handling, flush to zero", fpstate::kAlternateHandling | fpstate::kFlushToZero});
  }
  return modes;
#else
  return {
      {"upward", 0x4000u},
      {"downward", 0x2000u},
      {"toward zero", 0x6000u},
      {"flush to zero", fpstate::kFlushToZero},
      {"denormals are zero", fpstate::kDenormalsAreZero},
      {"flush to zero and denormals are zero", fpstate::kFlushToZero | fpstate::kDenormalsAreZero},
      {"flush to zero, denormals are zero, upward", fpstate::kFlushToZero | fpstate::kDenormalsAreZero | 0x4000u},
  };
#endif
}

// The cumulative exception flags: MXCSR bits 0-5 (invalid, denormal operand,
// divide by zero, overflow, underflow, inexact); FPSR bits 0-4 and 7 (the
// same, denormal input last).
#if defined(__aarch64__)
constexpr uint64_t kFlags = 0x9Fu;
inline fpstate::State withFlags(fpstate::State s, bool raised) {
  s.fpsr = raised ? (s.fpsr | kFlags) : (s.fpsr & ~kFlags);
  return s;
}
#else
constexpr uint32_t kFlags = 0x3Fu;
inline fpstate::State withFlags(fpstate::State s, bool raised) {
  s.mxcsr = raised ? (s.mxcsr | kFlags) : (s.mxcsr & ~kFlags);
  return s;
}
#endif

struct CallerState {
  std::string name;
  fpstate::State state;
  bool flagsRaised;
};

// The whole states a caller's thread may call from, built on `base` (a
// thread in the call state; its masks are kept): the default state, then
// each mode of all(), each with no flag raised and with every flag raised.
// With none raised a call that leaves a flag of its own shows it; with all
// raised a call that drops the caller's flags does.
inline std::vector<CallerState> callerStates(const fpstate::State& base) {
  std::vector<CallerState> states;
  std::vector<Mode> modes = all();
  modes.insert(modes.begin(), Mode{"default", 0});
  for (const Mode& mode : modes) {
    for (bool raised : {false, true}) {
      states.push_back({std::string(mode.name) + (raised ? ", every flag raised" : ", no flag raised"),
                        withFlags(withMode(base, mode), raised), raised});
    }
  }
  return states;
}

}  // namespace fpmodes
