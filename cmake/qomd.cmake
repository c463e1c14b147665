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

# The suites of a test folder that run in one process each instead of one process per test.
# A test program's start and exit (the sanitizers' set-up, the unit root, the leak search) cost
# about as much as a test of the engine in the process itself, and a suite that shares one
# started unit among its tests (`SetUpTestSuite`) starts it once instead of once a test. Batched
# are the suites of a file that starts no unit, runs no program and runs no engine in the test
# process (an engine is made once a process: its entities and types stay), and every suite of
# a file that shares a unit that way; a suite also declared in another file that is not
# batched, and the suites named in `serial` (a gtest filter), stay one test each. `shared_out`
# gets the suites of the files that share a unit.
function(qomd_batched_suites out shared_out serial)
  set(_yes "")
  set(_no "")
  set(_shared "")
  foreach(_src ${ARGN})
    file(READ ${_src} _text)
    string(REGEX MATCHALL "\n[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[(][ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*"
      _decls "${_text}")
    set(_suites "")
    foreach(_d ${_decls})
      string(REGEX REPLACE ".*[(][ \t\r\n]*" "" _s "${_d}")
      list(APPEND _suites ${_s})
    endforeach()
    if(_text MATCHES "SetUpTestSuite")
      list(APPEND _yes ${_suites})
      list(APPEND _shared ${_suites})
    elseif(NOT _text MATCHES "DM_Init|DM_CreateEntity|_fixture[.]h|TestUnit|test_run|test_spawn|sim/|Tmux|Pair|fork|exec[lv]")
      list(APPEND _yes ${_suites})
    else()
      list(APPEND _no ${_suites})
    endif()
  endforeach()
  string(REPLACE ":" ";" _serial "${serial}")
  foreach(_f ${_serial})
    string(REGEX REPLACE "[.].*" "" _s "${_f}")
    list(APPEND _no ${_s})
  endforeach()
  list(REMOVE_DUPLICATES _yes)
  if(_no)
    list(REMOVE_ITEM _yes ${_no})
  endif()
  set(${out} ${_yes} PARENT_SCOPE)
  set(${shared_out} ${_shared} PARENT_SCOPE)
endfunction()

# One GoogleTest program per test folder; every *_test.cpp of the folder is in it. dir may be
# a list of folders whose tests make one program (the modules of one group).
function(qomd_test_folder name dir)
  set(_globs "")
  foreach(_d ${dir})
    list(APPEND _globs ${_d}/*_test.cpp)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} qomd_test_support GTest::gmock)
  set(_env "QOMD_BUILD_DIR=${PROJECT_BINARY_DIR};QOMD_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # QOMD_SERIAL_TESTS_<name>: "FILTER PROPERTY VALUE ..." gives the folder's tests matching the
  # gtest filter those test properties: RESOURCE_LOCK (a shared machine-wide name they race
  # for, one at a time) or ${QOMD_CORES_N} (the cores a test keeps busy; see
  # CMakeLists.txt).
  set(_filter "")
  if(DEFINED QOMD_SERIAL_TESTS_${name})
    list(GET QOMD_SERIAL_TESTS_${name} 0 _filter)
    list(SUBLIST QOMD_SERIAL_TESTS_${name} 1 -1 _props)
  endif()
  # The batches are read from the test files: a file changed makes them again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_srcs})
  qomd_batched_suites(_batched _shared "${_filter}" ${_srcs})
  set(_not "")
  foreach(_s ${_batched})
    # Parameterised and typed suites carry a prefix or a suffix in their tests' names.
    set(_match "${_s}.*:*/${_s}.*:${_s}/*")
    string(APPEND _not ":${_match}")
    add_test(NAME "${_s}.*" COMMAND ${name} "--gtest_filter=${_match}")
    # A batch that matches no test (a suite renamed) fails instead of passing empty. No skip
    # expression: one test's skip would hide the others' failures.
    set_tests_properties("${_s}.*" PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 600
      FAIL_REGULAR_EXPRESSION "Running 0 tests")
    # A suite that shares a started unit runs all its tests on it, one after the other: among
    # the longest tests, so started early (a fresh build has no times of its own to go by).
    if(_s IN_LIST _shared)
      set_tests_properties("${_s}.*" PROPERTIES COST 100)
    endif()
  endforeach()
  if(_filter)
    qomd_discover_tests(${name} "${_env}" TEST_FILTER "-${_filter}${_not}")
    qomd_discover_tests(${name} "${_env}" TEST_FILTER "${_filter}" PROPERTIES ${_props})
  elseif(_not)
    string(SUBSTRING "${_not}" 1 -1 _not)
    qomd_discover_tests(${name} "${_env}" TEST_FILTER "-${_not}")
  else()
    qomd_discover_tests(${name} "${_env}")
  endif()
endfunction()

# Writes ctest's resource file: "cores" for the tests of several units, as many as the given
# number of cores but at least 4.
function(qomd_test_resources file cores)
  if(cores LESS 4)
    set(cores 4)
  endif()
  file(WRITE ${file} "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cores\": [{\"id\": \"0\", \"slots\": ${cores}}]}]}\n")
endfunction()
