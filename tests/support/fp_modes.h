// The floating-point modes a caller may leave its thread in (each rounding mode, flush-to-zero and denormals-are-zero alone and together), set and read on the running thread for the tests and the platform harness.
#pragma once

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

// Sets the mode's bits on top of `base` on the running thread.
inline void enter(const fpstate::State& base, const Mode& mode) {
  fpstate::State s = base;
#if defined(__aarch64__)
  s.fpcr |= mode.fpcrBits;
#else
  s.mxcsr |= mode.mxcsrBits;
#endif
  fpstate::write(s);
}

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

}  // namespace fpmodes
