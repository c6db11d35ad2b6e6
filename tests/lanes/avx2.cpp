// The lane checks of the AVX2 lane operations, compiled for AVX2; off x86-64 they report that they were not built.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "core/lanes.h"
#include "simd/avx2_begin.h"
#include "simd/lanes_avx2.h"
#include "tests/support/lane_checks.h"

std::vector<std::string> lanecheck::avx2() { return laneMismatches<Avx2Lanes>(); }
#include "simd/avx2_end.h"
#else
#include "tests/support/lane_checks.h"

std::vector<std::string> lanecheck::avx2() { return {"not built for this architecture"}; }
#endif
