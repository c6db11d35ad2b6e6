# Source lists of the core and of each function, and add_mex() which links one function as a host-loadable shared library.

set(SHRINKAGE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# The core and the frame, compiled into every function (each carries its own copy).
# matlab/build_shrinkage.m holds the same lists for MATLAB and Octave; keep
# both in step (the Octave tests compare them).
set(SHRINKAGE_CORE_SOURCES
  ${SHRINKAGE_ROOT}/core/shrinkage.cpp
  ${SHRINKAGE_ROOT}/core/cpu.cpp
  ${SHRINKAGE_ROOT}/core/pages.cpp
  ${SHRINKAGE_ROOT}/core/threads.cpp
  ${SHRINKAGE_ROOT}/core/threads_posix.cpp
  ${SHRINKAGE_ROOT}/core/threads_win32.cpp
  ${SHRINKAGE_ROOT}/gateway/frame.cpp
)

# Each function's kernel paths (scalar with the dispatch, then the vector
# instantiations); its own source functions/NAME.cpp holds the entry body.
set(SHRINKAGE_shrink_KERNELS ${SHRINKAGE_ROOT}/simd/shrink_scalar.cpp ${SHRINKAGE_ROOT}/simd/shrink_sse2.cpp ${SHRINKAGE_ROOT}/simd/shrink_avx2.cpp
  ${SHRINKAGE_ROOT}/simd/shrink_neon.cpp)
set(SHRINKAGE_brevane_KERNELS ${SHRINKAGE_ROOT}/simd/brevane_scalar.cpp ${SHRINKAGE_ROOT}/simd/brevane_sse2.cpp ${SHRINKAGE_ROOT}/simd/brevane_avx2.cpp
  ${SHRINKAGE_ROOT}/simd/brevane_neon.cpp)
set(SHRINKAGE_corbiel_KERNELS ${SHRINKAGE_ROOT}/simd/corbiel_scalar.cpp ${SHRINKAGE_ROOT}/simd/corbiel_sse2.cpp ${SHRINKAGE_ROOT}/simd/corbiel_avx2.cpp
  ${SHRINKAGE_ROOT}/simd/corbiel_neon.cpp)
set(SHRINKAGE_tamzolt_KERNELS ${SHRINKAGE_ROOT}/simd/tamzolt_scalar.cpp ${SHRINKAGE_ROOT}/simd/tamzolt_sse2.cpp ${SHRINKAGE_ROOT}/simd/tamzolt_avx2.cpp
  ${SHRINKAGE_ROOT}/simd/tamzolt_neon.cpp)
set(SHRINKAGE_FUNCTIONS shrink brevane corbiel tamzolt)

# Compiled into the pre-built files (Windows, macOS, Linux for MATLAB) and
# the test builds of the MEX files: the API declaration that MATLAB's own mex
# adds to what it builds, which our loaders check. build_shrinkage leaves it
# out (MATLAB's mex adds its own; Octave does not ask).
set(SHRINKAGE_PREBUILT_SOURCES ${SHRINKAGE_ROOT}/gateway/api_version.cpp)
