// The lane checks of the NEON lane operations; off AArch64 they report that they were not built.
#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#include "core/lanes.h"
#include "simd/lanes_neon.h"
#include "tests/support/lane_checks.h"

std::vector<std::string> lanecheck::neon() { return laneMismatches<NeonLanes>(); }
#else
#include "tests/support/lane_checks.h"

std::vector<std::string> lanecheck::neon() { return {"not built for this architecture"}; }
#endif
