# Our Mach-O loader (libmacho_load.so) and the Windows harness's calls through it (macho_harness), for every build that links a host layer: included by tests/CMakeLists.txt, so cross builds get them too.
set(macho_loader_sources ${CMAKE_CURRENT_LIST_DIR}/macho_load.cpp ${CMAKE_CURRENT_LIST_DIR}/macho_host.cpp)
add_library(macho_load SHARED ${macho_loader_sources})
target_include_directories(macho_load PRIVATE ${SHRINKAGE_ROOT})
target_link_libraries(macho_load PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(macho_load PROPERTIES CXX_VISIBILITY_PRESET hidden)

add_executable(macho_harness ${SHRINKAGE_ROOT}/tests/windows/harness.cpp ${CMAKE_CURRENT_LIST_DIR}/load_macho.cpp
               ${SHRINKAGE_ROOT}/core/shrinkage.cpp)
target_include_directories(macho_harness PRIVATE ${SHRINKAGE_ROOT})
target_link_libraries(macho_harness PRIVATE macho_load mx mex)
