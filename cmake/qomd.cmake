# One static library per source folder: every .cpp file of the folder belongs to it,
# so adding a file needs no change here.
function(qomd_folder_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# The tests of a program, found when ctest runs. Their environment is set after their
# discovery: through gtest_discover_tests' PROPERTIES a list value (the environment's
# variables) loses all but its first item. (A suite whose set-up fails prints its tests as
# failed, not skipped: tests/support/test_main.cpp.)
function(qomd_discover_tests target env)
  get_property(_count GLOBAL PROPERTY QOMD_DISCOVERED)
  if(NOT _count)
    set(_count 0)
  endif()
  math(EXPR _count "${_count} + 1")
  set_property(GLOBAL PROPERTY QOMD_DISCOVERED ${_count})
  set(_list qomd_discovered_${_count})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${_list} ${ARGN})
  set(_post "${CMAKE_CURRENT_BINARY_DIR}/${_list}_post.cmake")
  file(WRITE "${_post}"
    "foreach(_t IN LISTS ${_list})\n"
    "  set_tests_properties(\"\${_t}\" PROPERTIES ENVIRONMENT \"${env}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_post}")
endfunction()

# One GoogleTest program per test folder; every *_test.cpp of the folder is in it.
function(qomd_test_folder name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} qomd_test_support GTest::gmock)
  set(_env "QOMD_BUILD_DIR=${PROJECT_BINARY_DIR};QOMD_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # QOMD_SERIAL_TESTS_<name>: "FILTER PROPERTY VALUE ..." gives the folder's tests matching the
  # gtest filter those test properties: RESOURCE_LOCK (a shared machine-wide name they race
  # for, one at a time) or PROCESSORS (the cores a test keeps busy, so ctest starts fewer
  # tests beside it).
  if(DEFINED QOMD_SERIAL_TESTS_${name})
    list(GET QOMD_SERIAL_TESTS_${name} 0 _filter)
    list(SUBLIST QOMD_SERIAL_TESTS_${name} 1 -1 _props)
    qomd_discover_tests(${name} "${_env}" TEST_FILTER "-${_filter}")
    qomd_discover_tests(${name} "${_env}" TEST_FILTER "${_filter}" PROPERTIES ${_props})
  else()
    qomd_discover_tests(${name} "${_env}")
  endif()
endfunction()
