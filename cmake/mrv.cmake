# Helpers shared by every directory: one static library per directory, one test program per
# directory, each test case registered with CTest.

# mrv_library(<name> SOURCES <files...> [DEPS <targets...>] [SYSTEM_LIBS <libs...>])
#
# The layers are enforced here. A library may name in DEPS only libraries of directories added
# before it (MRV_DIRS runs bottom up), and its code sees only its own headers and those of the
# libraries it depends on: each library's include root holds one link, named like its
# directory, to that directory, and the roots travel only along DEPS. An include of anything
# else fails to compile with "No such file or directory" at the file and line of the include.
function(mrv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;SYSTEM_LIBS" ${ARGN})
  foreach(dep IN LISTS A_DEPS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: library ${name} depends on ${dep}, "
                          "which is not a library of a layer below it")
    endif()
  endforeach()
  add_library(${name} STATIC ${A_SOURCES})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include_roots/${name})
  get_filename_component(parent ${root}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(REMOVE ${root}/${rel})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${rel} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM_LIBS})
endfunction()

# Test files per compiled unit in the test programs; 1 compiles each file alone.
set(MRV_TEST_BATCH 8 CACHE STRING "Test files compiled together as one unit")

# Whether the test programs get /tmp and /var/tmp of their own: a test program on the node
# tests' support makes itself a mount namespace before main (node/tests/node_process.cc), as
# root, or else in a user namespace of its own where the kernel lets any user make one. There
# the run and lock files of its nodes are its own, and the tests of running nodes go side by
# side; elsewhere they share the machine's files and take the lock node_runfile one after the
# other. The tests are run by the user who configures them.
set(MRV_TESTS_PRIVATE_TMP OFF)
if(MRV_TESTS)
  set(mount_tmp "mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /var/tmp")
  execute_process(COMMAND unshare --mount /bin/sh -c "${mount_tmp}"
                  RESULT_VARIABLE private_tmp_probe OUTPUT_QUIET ERROR_QUIET)
  if(NOT private_tmp_probe STREQUAL "0")
    execute_process(COMMAND unshare --user --map-root-user --mount /bin/sh -c "${mount_tmp}"
                    RESULT_VARIABLE private_tmp_probe OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(private_tmp_probe STREQUAL "0")
    set(MRV_TESTS_PRIVATE_TMP ON)
  else()
    message(STATUS "tests: no mount namespace for this user, not even in a user namespace, so "
                   "the tests of running nodes share the machine's run and lock files, run one "
                   "after the other and pass over their checks of those files")
  endif()
endif()

# mrv_counting_operators(<source>): the source file that defines the program's operator new and
# delete (util/budget_new.h). Their few hot branches are kept from straddling a 32-byte line:
# on processors that refetch such a branch, one the layout happened to split cost a counted
# allocation a tenth more than an uncounted one.
function(mrv_counting_operators source)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS
                 "-Wa,-mbranches-within-32B-boundaries")
  endif()
endfunction()

# mrv_test(<name> SOURCES <files...> [DEPS <targets...>] [LOCK <resource>] [LABELS <labels...>]
#          [TIMEOUT <seconds>] [COST <cost>] [ONE_AT_A_TIME])
# LOCK serialises tests that share a host-wide resource (one). The run and lock files of the
# nodes are such a resource, node_runfile, only where the test programs cannot have /tmp and
# /var/tmp of their own: a test program on the node tests' support then takes that lock,
# whether it names it or not, and otherwise runs beside the rest. COST starts a test that waits
# out a long timer early, so that it runs beside the rest. ONE_AT_A_TIME runs the program's
# tests one after the other (beside the rest), for tests whose promises hold only while the
# node gets its share of the processor.
function(mrv_test name)
  if(NOT MRV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "ONE_AT_A_TIME" "LOCK;TIMEOUT;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The test files (*_test.cc) compile in batches, each batch one unit: the headers, which
  # take most of a test file's compile time, are read once per batch. Each test file therefore
  # keeps its helpers and tests in a namespace named after the file (an anonymous namespace
  # would be shared by the batch). Support sources compile alone, as they may include
  # headers that a test file must not meet. __FILE__ is made relative to the source root, so
  # that a batch compiled in another clone hits the compiler cache.
  if(MRV_TEST_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${MRV_TEST_BATCH})
    target_compile_options(${name} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
    foreach(src IN LISTS A_SOURCES)
      if(NOT src MATCHES "_test\\.cc$")
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # The sanitizer build optimises the libraries under test, not the tests themselves: test code
  # compiles about five times faster unoptimised and spends its time in the libraries.
  if(MRV_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # Every test case runs in a process of its own. A position-independent test program spends
  # half of its start under the sanitizers relocating their descriptors of every global and
  # check site (over a million in the larger programs), so the test programs are linked at a
  # fixed address.
  target_link_options(${name} PRIVATE -no-pie)
  # A test program on the node tests' support starts the real program, when it is built.
  get_property(node_program GLOBAL PROPERTY MRV_NODE_PROGRAM)
  if(node_program AND "node_test_support" IN_LIST A_DEPS)
    mrv_test_program(${name} "" ${node_program})
  endif()
  set(lock ${A_LOCK})
  if("node_test_support" IN_LIST A_DEPS OR lock STREQUAL "node_runfile")
    if(MRV_TESTS_PRIVATE_TMP AND lock STREQUAL "node_runfile")
      set(lock "")
    elseif(NOT MRV_TESTS_PRIVATE_TMP AND NOT lock)
      set(lock node_runfile)
    endif()
  endif()
  # Where the run files' lock is taken, it runs them one at a time already.
  if(A_ONE_AT_A_TIME AND NOT lock)
    set(lock ${name})
  endif()
  set(props "")
  if(lock)
    list(APPEND props RESOURCE_LOCK ${lock})
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  list(APPEND props TIMEOUT ${A_TIMEOUT})
  # Tests that start nodes take seconds each, and tests that hold a lock run one after the
  # other; started first, they run beside the rest instead of after it (a run without the costs
  # of an earlier one goes by COST).
  if(A_COST)
    list(APPEND props COST ${A_COST})
  elseif(lock OR "node_test_support" IN_LIST A_DEPS)
    list(APPEND props COST 1000)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# mrv_test_program(<test> <macro> <program>): the test program <test> starts <program>, whose
# path it finds in the string macro <macro>. Under Ninja the test program's link waits for
# <program>, its compiles do not: add_dependencies would hold every compile of <test> back until
# <program> is linked, which for the node program is the end of the libraries' build. Ninja
# finds the rule of the file that LINK_DEPENDS names; the other generators (Unix Makefiles, say)
# build a target only from the targets it depends on, so there the dependency is on the target.
# scripts/check-make-deps.sh checks the generated makefiles for it.
function(mrv_test_program test macro program)
  if(NOT TARGET ${test})
    return()
  endif()
  if(macro)
    target_compile_definitions(${test} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
  endif()
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  else()
    add_dependencies(${test} ${program})
  endif()
endfunction()
