# CMake toolchain file: the freestanding macOS bundles with clang and ld64.lld against our own .tbd stubs (platforms/CMakeLists.txt); -DSHRINKAGE_MACOS_ARCH=x86_64 (default) or arm64.
#
# There is no macOS SDK here, so CMake does not treat the target as Darwin
# (whose platform files look for one): the system is Generic, the compiler
# is told its target, and platforms/CMakeLists.txt links the bundles with
# ld64.lld itself. Nothing is linked while CMake checks the compiler.
set(CMAKE_SYSTEM_NAME Generic)
if(NOT SHRINKAGE_MACOS_ARCH)
  set(SHRINKAGE_MACOS_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${SHRINKAGE_MACOS_ARCH})
# 10.13 is the oldest macOS that the Intel bundles are marked for; 11 the
# first with Apple silicon.
if(SHRINKAGE_MACOS_ARCH STREQUAL "arm64")
  set(SHRINKAGE_MACOS_MINIMUM 11.0)
  set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos11)
else()
  set(SHRINKAGE_MACOS_MINIMUM 10.13)
  set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos10.13)
endif()
set(CMAKE_C_COMPILER_TARGET ${CMAKE_CXX_COMPILER_TARGET})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER clang)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Both values reach the try_compile projects and a re-run of this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SHRINKAGE_MACOS_ARCH)
