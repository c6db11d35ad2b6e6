// The lane checks of the SSE2 lane operations; off x86-64 they report that they were not built.
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include "core/lanes.h"
#include "simd/lanes_sse2.h"
#include "tests/support/lane_checks.h"

std::vector<std::string> lanecheck::sse2() { return laneMismatches<Sse2Lanes>(); }
#else
#include "tests/support/lane_checks.h"

std::vector<std::string> lanecheck::sse2() { return {"not built for this architecture"}; }
#endif
