# Helpers shared by every directory: one static library per directory, one test program per
# directory, each test case registered with CTest.

# mrv_library(<name> SOURCES <files...> [DEPS <targets...>] [SYSTEM_LIBS <libs...>])
function(mrv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;SYSTEM_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM_LIBS})
endfunction()

# mrv_test(<name> SOURCES <files...> [DEPS <targets...>] [LOCK <resource>] [LABELS <labels...>])
# LOCK serialises tests that share a host-wide resource (the run file of a node, say).
function(mrv_test name)
  if(NOT MRV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "LOCK;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(props "")
  if(A_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_LOCK})
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  list(APPEND props TIMEOUT ${A_TIMEOUT})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
