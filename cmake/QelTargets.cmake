# Helpers that keep every folder's CMakeLists.txt a few declarative lines.
#
#   qel_library(<target> [SOURCES ...] [DEPS ...])
#     One library per folder. A folder with sources becomes a static library, a header-only folder an
#     INTERFACE library. DEPS are linked PUBLIC, so the build graph is the architecture graph.
#
#   qel_test(<target> SOURCES ... [DEPS ...])
#     One GoogleTest executable per folder; every test case is registered with CTest, labelled with the
#     executable's name (ctest -L selects the tests of some executables).

include(GoogleTest)

function(qel_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(qel_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QEL_BUILD_TESTS)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${target}
                                  ENVIRONMENT "QEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};QEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
