# One static library per source folder: every .cpp file of the folder belongs to it,
# so adding a file needs no change here.
function(qomd_folder_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# A test program decides by its exit status, not by its "[  SKIPPED ]" lines: a suite whose
# set-up fails marks its tests skipped and exits 1, which must count as a failure (a test
# that skips itself on purpose exits 0 and counts as passed).
set(QOMD_GTEST_EXIT_DECIDES SKIP_REGULAR_EXPRESSION "^qomd-no-skip-line$")

# One GoogleTest program per test folder; every *_test.cpp of the folder is in it.
function(qomd_test_folder name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} qomd_test_support GTest::gmock)
  set(_env "QOMD_BUILD_DIR=${PROJECT_BINARY_DIR};QOMD_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # QOMD_SERIAL_TESTS_<name>: "FILTER RESOURCE" runs the folder's tests matching the gtest
  # filter one at a time under that resource (a shared machine-wide name they race for).
  if(DEFINED QOMD_SERIAL_TESTS_${name})
    list(GET QOMD_SERIAL_TESTS_${name} 0 _filter)
    list(GET QOMD_SERIAL_TESTS_${name} 1 _resource)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${_filter}" PROPERTIES ${QOMD_GTEST_EXIT_DECIDES} ENVIRONMENT "${_env}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${_filter}"
      PROPERTIES ${QOMD_GTEST_EXIT_DECIDES} ENVIRONMENT "${_env}" RESOURCE_LOCK ${_resource})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${QOMD_GTEST_EXIT_DECIDES} ENVIRONMENT "${_env}")
  endif()
endfunction()
