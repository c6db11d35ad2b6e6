// The vector paths' entry points of one function for untouched_native.sh's test build (KERNEL_PATHS_OF_shrink, _brevane, _corbiel or _tamzolt, as build_native_variant.sh defines): each checks, before the kernel writes anything, that every element of every requested output still holds the poison of the preloaded allocator (poison_new.cpp), then runs the scalar path.
//
// So the native function's adapter must hand the kernel its output blocks as
// allocated: a block it zeroed, filled or copied before the kernel (against
// its contract, gateway/octave_host.h) stops the call with a report on
// stderr and an abort.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "functions/brevane.h"
#include "functions/corbiel.h"
#include "functions/shrink.h"
#include "functions/tamzolt.h"

namespace {
constexpr uint64_t kPoison = 0xa5a5a5a5a5a5a5a5u;

void expectPoison(const char* function, int output, const char* part, const double* values, int64_t count) {
  for (int64_t e = 0; e < count; ++e) {
    uint64_t bits;
    std::memcpy(&bits, values + e, sizeof bits);
    if (bits != kPoison) {
      std::fprintf(stderr,
                   "untouched: %s output %d, %s element %lld holds 0x%016llx, not the allocator's poison: "
                   "the adapter wrote it before the kernel\n",
                   function, output, part, static_cast<long long>(e), static_cast<unsigned long long>(bits));
      std::fflush(stderr);
      std::abort();
    }
  }
}

// Every requested (non-null) output of `outputs` views, in the call's layout.
void expectUntouched(const char* function, const MutableComplexView* out, int outputs, int64_t count,
                     ComplexLayout layout) {
  for (int j = 0; j < outputs; ++j) {
    if (out[j].re == nullptr || count <= 0) continue;
    if (layout == ComplexLayout::kInterleaved) {
      expectPoison(function, j + 1, "pairs", out[j].re, 2 * count);
    } else {
      expectPoison(function, j + 1, "real", out[j].re, count);
      expectPoison(function, j + 1, "imaginary", out[j].im, count);
    }
  }
}

// The outputs of each function's call.
[[maybe_unused]] void expectCallUntouched(const FirstDegreeCall& call) {
  const MutableComplexView out[2] = {call.z1, call.z2};
  expectUntouched("shrink", out, 2, call.count, call.layout);
}
[[maybe_unused]] void expectCallUntouched(const SecondDegreeCall& call) {
  expectUntouched("brevane", call.out, 6, call.count, call.layout);
}
[[maybe_unused]] void expectCallUntouched(const WeightedSecondDegreeCall& call) {
  expectUntouched("corbiel", call.out, 6, call.count, call.layout);
}
[[maybe_unused]] void expectCallUntouched(const ThirdDegreeCall& call) {
  expectUntouched("tamzolt", call.out, 8, call.count, call.layout);
}
}  // namespace

// The three vector paths of `entry`: the check, then the scalar path.
#define UNTOUCHED_PATH(ns, Result, entry, Call) \
  Result ns::entry(const Call& call) {          \
    expectCallUntouched(call);                  \
    return scalar::entry(call);                 \
  }
#define UNTOUCHED_PATHS(Result, entry, Call) \
  UNTOUCHED_PATH(sse2, Result, entry, Call)  \
  UNTOUCHED_PATH(avx2, Result, entry, Call)  \
  UNTOUCHED_PATH(neon, Result, entry, Call)

// Only the function's own: the others' scalar paths are not in its build.
#if defined(KERNEL_PATHS_OF_shrink)
UNTOUCHED_PATHS(void, shrinkFirstDegree, FirstDegreeCall)
#elif defined(KERNEL_PATHS_OF_brevane)
UNTOUCHED_PATHS(double, shrinkSecondDegree, SecondDegreeCall)
#elif defined(KERNEL_PATHS_OF_corbiel)
UNTOUCHED_PATHS(void, shrinkWeightedSecondDegree, WeightedSecondDegreeCall)
#elif defined(KERNEL_PATHS_OF_tamzolt)
UNTOUCHED_PATHS(ThirdDegreeScalars, shrinkThirdDegree, ThirdDegreeCall)
#else
#error "define KERNEL_PATHS_OF_<name> for the function this build is of"
#endif
