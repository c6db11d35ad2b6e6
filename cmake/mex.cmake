# The source lists of the core and of each function, read from functions/list.txt, and the source added to the pre-built files.

set(SHRINKAGE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# The lists of functions/list.txt (what its lines mean is written there):
# SHRINKAGE_CORE_SOURCES, compiled into every function (each carries its own
# copy); SHRINKAGE_FUNCTIONS; and each function's kernel paths,
# SHRINKAGE_<name>_KERNELS (scalar with the dispatch, then the vector
# instantiations; its own source functions/NAME.cpp holds the entry body).
# A change of the list configures the build again.
set(SHRINKAGE_LIST ${SHRINKAGE_ROOT}/functions/list.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SHRINKAGE_LIST})
set(SHRINKAGE_CORE_SOURCES)
set(SHRINKAGE_FUNCTIONS)
set(SHRINKAGE_KERNEL_PATHS)
file(STRINGS ${SHRINKAGE_LIST} SHRINKAGE_LIST_LINES REGEX "^[a-z]")
foreach(line IN LISTS SHRINKAGE_LIST_LINES)
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words word)
  if(word STREQUAL "core")
    list(TRANSFORM words PREPEND ${SHRINKAGE_ROOT}/)
    list(APPEND SHRINKAGE_CORE_SOURCES ${words})
  elseif(word STREQUAL "paths")
    list(APPEND SHRINKAGE_KERNEL_PATHS ${words})
  elseif(word STREQUAL "function")
    list(APPEND SHRINKAGE_FUNCTIONS ${words})
  else()
    message(FATAL_ERROR "${SHRINKAGE_LIST}: unknown line '${line}'")
  endif()
endforeach()
foreach(name IN LISTS SHRINKAGE_FUNCTIONS)
  set(SHRINKAGE_${name}_KERNELS)
  foreach(path IN LISTS SHRINKAGE_KERNEL_PATHS)
    list(APPEND SHRINKAGE_${name}_KERNELS ${SHRINKAGE_ROOT}/simd/${name}_${path}.cpp)
  endforeach()
endforeach()

# Compiled into the pre-built files (Windows, macOS, Linux for MATLAB) and
# the test builds of the MEX files: the API declaration that MATLAB's own mex
# adds to what it builds, which our loaders check. build_shrinkage leaves it
# out (MATLAB's mex adds its own; Octave does not ask).
set(SHRINKAGE_PREBUILT_SOURCES ${SHRINKAGE_ROOT}/gateway/api_version.cpp)
