# Prints one function's source files for a pre-built file (core, frame, its own source, its kernel paths, the API declaration), one a line, for the cross-build scripts: cmake -DFUNCTION=name -P sources.cmake
#
# -DPREBUILT=OFF leaves the API declaration out: the sources that
# build_shrinkage compiles (MATLAB's mex adds its own declaration).
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/mex.cmake)
if(NOT FUNCTION)
  # No function named: list the function names instead.
  foreach(name IN LISTS SHRINKAGE_FUNCTIONS)
    message(NOTICE "${name}")
  endforeach()
  return()
endif()
if(NOT FUNCTION IN_LIST SHRINKAGE_FUNCTIONS)
  message(FATAL_ERROR "unknown function '${FUNCTION}'")
endif()
if(DEFINED PREBUILT AND NOT PREBUILT)
  set(SHRINKAGE_PREBUILT_SOURCES)
endif()
foreach(file IN LISTS SHRINKAGE_CORE_SOURCES ITEMS ${SHRINKAGE_ROOT}/functions/${FUNCTION}.cpp ${SHRINKAGE_${FUNCTION}_KERNELS} ${SHRINKAGE_PREBUILT_SOURCES})
  get_filename_component(file ${file} ABSOLUTE)
  message(NOTICE "${file}")
endforeach()
