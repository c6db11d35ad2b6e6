# The Wine test kit of the Windows build (included by platforms/CMakeLists.txt): our host layer as libmx.dll and libmex.dll, the harness, and the API-check fixtures, all in build/win64/test, so that our stand-in libmx.dll never sits next to the deliverables.

set(kit ${CMAKE_BINARY_DIR}/test)
foreach(lib mx mex)
  if(lib STREQUAL "mx")
    set(lib_sources ${SHRINKAGE_ROOT}/host/mx.cpp ${SHRINKAGE_ROOT}/host/block.cpp)
  else()
    set(lib_sources ${SHRINKAGE_ROOT}/host/mex.cpp)
  endif()
  add_library(test_lib${lib} SHARED ${lib_sources})
  target_include_directories(test_lib${lib} PRIVATE ${SHRINKAGE_ROOT})
  target_compile_options(test_lib${lib} PRIVATE ${common_flags})
  target_compile_definitions(test_lib${lib} PRIVATE HOST_BUILDING_LIBRARY)
  target_link_options(test_lib${lib} PRIVATE ${static_runtime})
  set_target_properties(test_lib${lib} PROPERTIES PREFIX "lib" OUTPUT_NAME ${lib} IMPORT_SUFFIX ".dll.a"
    RUNTIME_OUTPUT_DIRECTORY ${kit} ARCHIVE_OUTPUT_DIRECTORY ${kit})
endforeach()
# The harness also links the thread layer (harness --threads prints the
# thread counts the MEX files would use).
add_executable(test_harness ${SHRINKAGE_ROOT}/tests/windows/harness.cpp ${SHRINKAGE_ROOT}/tests/windows/load_native.cpp
  ${SHRINKAGE_ROOT}/core/shrinkage.cpp ${SHRINKAGE_ROOT}/core/threads.cpp ${SHRINKAGE_ROOT}/core/threads_win32.cpp)
target_include_directories(test_harness PRIVATE ${SHRINKAGE_ROOT})
target_compile_options(test_harness PRIVATE ${common_flags})
target_compile_definitions(test_harness PRIVATE HARNESS_THREAD_LAYER)
target_link_options(test_harness PRIVATE ${static_runtime})
target_link_libraries(test_harness PRIVATE test_libmx test_libmex)
set_target_properties(test_harness PROPERTIES OUTPUT_NAME harness RUNTIME_OUTPUT_DIRECTORY ${kit})

# The API-check fixtures (tests/support/api_fixtures.txt): small files whose
# declaration does or does not match their imports, stripped.
include(${SHRINKAGE_ROOT}/tests/support/api_fixtures.cmake)
shrinkage_add_api_fixtures(${kit}/api ".mexw64" fixture_targets ${CMAKE_BINARY_DIR}/lib/libmex.a)
foreach(target IN LISTS fixture_targets)
  target_compile_options(${target} PRIVATE -O2 -Wall -Wextra)
  target_link_options(${target} PRIVATE -s)
  add_dependencies(${target} import_libraries)
endforeach()
