// Opens the region compiled for AVX2 (no FMA); include after every system and core header, close with simd/avx2_end.h.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
