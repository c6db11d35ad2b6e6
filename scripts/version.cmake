# Prints the release version, read from the project() call of the top CMakeLists.txt: cmake -P scripts/version.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt top)
if(NOT top MATCHES "project\\(shrinkage VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "no project(shrinkage VERSION x.y.z) in CMakeLists.txt")
endif()
# message(NOTICE) goes to stderr; the scripts read it with 2>&1, as for platforms/sources.cmake.
message(NOTICE "${CMAKE_MATCH_1}")
