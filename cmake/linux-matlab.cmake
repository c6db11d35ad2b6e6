# CMake toolchain file: the pre-built Linux files for MATLAB (platforms/CMakeLists.txt) with the system's GCC, named as the release's BUILDINFO names it.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
