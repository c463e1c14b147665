# One static library per source folder: every .cpp file of the folder belongs to it,
# so adding a file needs no change here.
function(qomd_folder_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# A test program's files are compiled in batches, as CMake's unity builds do (up to
# QOMD_UNITY_BATCH files a batch, 12; 0 or 1 compiles them one by one): the headers every test file
# parses (GoogleTest's templates, the engine's and the support library's headers) and the code
# they instantiate are compiled once a batch instead of once a file, about half the CPU for the
# test files. Each file of a batch is included inside a namespace of its own, after every
# header of the batch's files: its names at file scope (in its anonymous namespace too) never
# meet another file's, and what it includes is already there, so only its own code lands in
# that namespace. A file that defines a macro or reopens a named namespace stays alone, and
# so does one whose code must stay in the global namespace (a definition of something a header declares, a
# specialisation in namespace std): set_source_files_properties(FILE PROPERTIES
# SKIP_UNITY_BUILD_INCLUSION ON) before its program is made (the link or the compile says
# which). docs/ci.md ("Test files in batches") says what a test file's author keeps to.
set(QOMD_UNITY_BATCH 12 CACHE STRING "test files compiled together in one batch at most (0 or 1: one by one)")
function(qomd_unity target)
  if(NOT QOMD_UNITY_BATCH GREATER 1)
    return()
  endif()
  get_target_property(_srcs ${target} SOURCES)
  set(_ok "")
  foreach(_src ${_srcs})
    get_source_file_property(_alone ${_src} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT _src MATCHES "[.]cpp$" OR _alone)
      continue()
    endif()
    file(READ ${_src} _text)
    set(_text "\n${_text}")
    # A file that reopens a named namespace (one of its headers') would open it inside its own.
    if(_text MATCHES "\n#[ \t]*define[ \t]" OR _text MATCHES "\nnamespace [A-Za-z_]")
      continue()
    endif()
    list(APPEND _ok ${_src})
  endforeach()
  # As few batches as QOMD_UNITY_BATCH allows, of about the same size (no batch of one left
  # over at the end).
  list(LENGTH _ok _n)
  math(EXPR _size "(${_n} + ${QOMD_UNITY_BATCH} - 1) / ${QOMD_UNITY_BATCH}")
  if(_size GREATER 0)
    math(EXPR _size "(${_n} + ${_size} - 1) / ${_size}")
  endif()
  set(_groups 0)
  set(_count ${_size})
  foreach(_src ${_ok})
    file(READ ${_src} _text)
    set(_text "\n${_text}")
    # The headers it includes, for the batch's head: one beside the file by its path in
    # tests/ (the batch lies in the build folder), the others as the file names them (by
    # their path in src/ or tests/, the system's, or through the program's include folders,
    # which the batch's compile has too).
    get_filename_component(_here ${_src} DIRECTORY)
    string(REGEX MATCHALL "\n[ \t]*#[ \t]*include [<\"][^>\"\n]+[>\"]" _incs "${_text}")
    set(_own_incs "")
    foreach(_i ${_incs})
      string(REGEX REPLACE "^\n[ \t]*#[ \t]*include[ \t]*" "" _i "${_i}")
      if(_i MATCHES "^\"(.*)\"$")
        set(_name ${CMAKE_MATCH_1})
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${_name} AND NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/${_name}
           AND EXISTS ${_here}/${_name})
          get_filename_component(_abs ${_here}/${_name} ABSOLUTE)
          file(RELATIVE_PATH _i ${PROJECT_SOURCE_DIR}/tests ${_abs})
          set(_i "\"${_i}\"")
        endif()
      endif()
      list(APPEND _own_incs "${_i}")
    endforeach()
    if(NOT _count LESS _size)
      math(EXPR _groups "${_groups} + 1")
      set(_count 0)
    endif()
    math(EXPR _g "${_groups} - 1")
    math(EXPR _count "${_count} + 1")
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${_src})
    string(MAKE_C_IDENTIFIER "${_rel}" _ns)
    set_property(TARGET ${target} APPEND PROPERTY _QOMD_UNITY_FILES_${_g} ${_src})
    set_property(TARGET ${target} APPEND_STRING PROPERTY _QOMD_UNITY_TEXT_${_g}
      "namespace qomd_batch_${_ns} {\n#include \"${_rel}\"\n}\n")
    get_property(_heads TARGET ${target} PROPERTY _QOMD_UNITY_INCS_${_g})
    foreach(_i ${_own_incs})
      if(NOT "${_i}" IN_LIST _heads)
        list(APPEND _heads "${_i}")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY _QOMD_UNITY_INCS_${_g} "${_heads}")
  endforeach()
  # Each batch of two files or more is a file of the build folder that includes them by their
  # path in tests/ (a path of the checkout in it would keep the compiler cache from sharing the
  # batch between clones); its files are compiled there only.
  set(_g 0)
  while(_g LESS _groups)
    get_property(_files TARGET ${target} PROPERTY _QOMD_UNITY_FILES_${_g})
    list(LENGTH _files _n)
    if(_n GREATER 1)
      get_property(_heads TARGET ${target} PROPERTY _QOMD_UNITY_INCS_${_g})
      get_property(_text TARGET ${target} PROPERTY _QOMD_UNITY_TEXT_${_g})
      set(_head "")
      foreach(_i ${_heads})
        string(APPEND _head "#include ${_i}\n")
      endforeach()
      set(_batch ${CMAKE_CURRENT_BINARY_DIR}/batches/${target}_${_g}.cpp)
      file(CONFIGURE OUTPUT ${_batch} CONTENT "${_head}${_text}" @ONLY)
      set_source_files_properties(${_files} PROPERTIES HEADER_FILE_ONLY ON)
      # A fixture in a file's anonymous namespace is a base of its tests' classes: g++ warns of
      # that in every file but the one it compiles, and here the files are included.
      set_source_files_properties(${_batch} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      target_sources(${target} PRIVATE ${_batch})
    endif()
    math(EXPR _g "${_g} + 1")
  endwhile()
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

# A build whose test programs run under an emulator (QOMD_IN_PROCESS_TESTS: a build for
# another processor under qemu-user, which runs a program and its forks but no program of
# that processor that it starts) has the test files that start no unit, simulator or other
# program: out keeps those of the files given. A file is taken as starting one when it, or a
# header of its own folder that it includes, names a unit (TestUnit, SharedUnit), runs a
# program (test_run, test_spawn, exec, popen, system), a terminal session (Tmux) or a
# simulator ("sim/..." or sim-... outside its #include lines). A header of tests/support/ that
# it includes counts when its own code runs one (an inline helper that runs sim/xmlreq, a
# fixture that starts a unit); a unit's type in a declaration there does not, nor does
# test_support.h, which declares the helpers themselves.
set(QOMD_RUNS_PROGRAMS "SharedUnit|test_run|test_spawn|Tmux|exec[lv]p?e?[(]|popen|posix_spawn|system[(]|\"sim/|sim-[a-z]")
set(QOMD_STARTS_PROGRAMS "TestUnit|${QOMD_RUNS_PROGRAMS}")
function(qomd_in_process_files out)
  set(_kept "")
  foreach(_src ${ARGN})
    file(READ ${_src} _text)
    get_filename_component(_here ${_src} DIRECTORY)
    set(_text "\n${_text}")
    set(_support "")
    string(REGEX MATCHALL "\n#include \"[^\"]+\"" _incs "${_text}")
    foreach(_i ${_incs})
      string(REGEX REPLACE "^\n#include \"(.*)\"$" "\\1" _i "${_i}")
      # A header by its path in tests/, or one beside the file.
      if(_i MATCHES "^support/" AND NOT _i STREQUAL "support/test_support.h"
         AND EXISTS ${PROJECT_SOURCE_DIR}/tests/${_i})
        file(READ ${PROJECT_SOURCE_DIR}/tests/${_i} _head)
        string(APPEND _support "\n${_head}")
      elseif(NOT _i MATCHES "^support/" AND EXISTS ${PROJECT_SOURCE_DIR}/tests/${_i})
        file(READ ${PROJECT_SOURCE_DIR}/tests/${_i} _head)
        string(APPEND _text "\n${_head}")
      elseif(EXISTS ${_here}/${_i})
        file(READ ${_here}/${_i} _head)
        string(APPEND _text "\n${_head}")
      endif()
    endforeach()
    string(REGEX REPLACE "\n#include [^\n]*" "" _text "${_text}")
    string(REGEX REPLACE "\n#include [^\n]*" "" _support "\n${_support}")
    if(NOT _text MATCHES "${QOMD_STARTS_PROGRAMS}" AND NOT _support MATCHES "${QOMD_RUNS_PROGRAMS}")
      list(APPEND _kept ${_src})
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# One GoogleTest program per test folder; every *_test.cpp of the folder is in it (in a build
# of the in-process tests, those files alone, and no program where there are none). dir may
# be a list of folders whose tests make one program (the modules of one group).
function(qomd_test_folder name dir)
  set(_globs "")
  foreach(_d ${dir})
    list(APPEND _globs ${_d}/*_test.cpp)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  if(QOMD_IN_PROCESS_TESTS)
    # A file left out is judged again when it changes (it may no longer start a program).
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_srcs})
    qomd_in_process_files(_srcs ${_srcs})
  endif()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} qomd_test_support GTest::gmock)
  qomd_unity(${name})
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

# The standard and POSIX headers most files include, precompiled once for every set of flags
# the build compiles with, and reused by every target compiled with that set: parsing them was
# about a third of a file's compile in src/ (0.4 to 0.8 s of 1 to 3 s). Only standard headers:
# the project's own depend on macros that files may set before their first include
# (DM_LOG_FILE). A target with a header of its own (the test programs' one with GoogleTest)
# keeps it. g++ refuses a header image compiled with other flags (-Winvalid-pch, an error
# where warnings are), so each image is compiled with the very options of the targets that
# reuse it. The compiler cache still shares the objects between clones: the image's compile
# line names no path of the checkout, so it comes out of the cache byte for byte
# (scripts/build sets the cache's sloppiness for precompiled headers). Called once, after
# every target is made.
# An image included before every file hides a standard include that a file forgot. So it is
# on in the sanitized test build (the developers' and CI's) only: a user's build (what
# scripts/demo builds, and CI builds with every warning an error) compiles every file with its
# own includes alone, and CI still sees a missing one. (At -O2 g++ 12 also gives its false
# bounds warnings inside std::string through the image, which it keeps quiet in the headers
# themselves.)
if(QOMD_SANITIZE)
  set(_pch_default ON)
else()
  set(_pch_default OFF)
endif()
option(QOMD_PCH "Precompile the common standard headers for the build's own files" ${_pch_default})
set(QOMD_PCH_HEADERS <algorithm> <array> <atomic> <cctype> <cerrno> <chrono> <csignal> <cstdarg>
  <cstdint> <cstdio> <cstdlib> <cstring> <ctime> <deque> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <sstream> <string> <thread> <unordered_map> <vector>
  <arpa/inet.h> <fcntl.h> <poll.h> <pthread.h> <semaphore.h> <sys/socket.h> <sys/stat.h>
  <syslog.h> <unistd.h>)
function(qomd_std_pch)
  if(NOT QOMD_PCH)
    return()
  endif()
  set(_dirs ${PROJECT_SOURCE_DIR})
  set(_targets "")
  while(_dirs)
    list(POP_FRONT _dirs _d)
    get_property(_t DIRECTORY ${_d} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_sub DIRECTORY ${_d} PROPERTY SUBDIRECTORIES)
    list(APPEND _targets ${_t})
    list(APPEND _dirs ${_sub})
  endwhile()
  set(_kinds "")
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(_own ${_t} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(_own OR _reuse)
      continue()
    endif()
    get_target_property(_srcs ${_t} SOURCES)
    list(FILTER _srcs INCLUDE REGEX "[.]cpp$")
    if(NOT _srcs)
      continue()
    endif()
    # The flags of its compile lines that are its own (the rest is the build type's, the same
    # for all): its options and whether its code is position independent, and how.
    get_target_property(_opts ${_t} COMPILE_OPTIONS)
    if(NOT _opts)
      set(_opts "")
    endif()
    get_target_property(_pic ${_t} POSITION_INDEPENDENT_CODE)
    if(NOT _pic)
      set(_pic none)
    elseif(_type STREQUAL "EXECUTABLE")
      set(_pic pie)
    else()
      set(_pic pic)
    endif()
    string(REPLACE ";" " " _kind "${_pic} ${_opts}")
    list(FIND _kinds "${_kind}" _n)
    if(_n EQUAL -1)
      list(LENGTH _kinds _n)
      list(APPEND _kinds "${_kind}")
      set(_files_${_n} 0)
      set(_opts_${_n} "${_opts}")
      set(_pic_${_n} ${_pic})
    endif()
    list(LENGTH _srcs _count)
    math(EXPR _files_${_n} "${_files_${_n}} + ${_count}")
    list(APPEND _users_${_n} ${_t})
  endforeach()
  # An image costs about two files' compile: a set of flags that few files use goes without.
  list(LENGTH _kinds _k)
  set(_n 0)
  while(_n LESS _k)
    if(_files_${_n} GREATER_EQUAL 10)
      set(_donor qomd_pch_${_n})
      # The image needs a target with one file of its own: an empty one.
      file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/${_donor}.cpp CONTENT "")
      add_library(${_donor} OBJECT ${PROJECT_BINARY_DIR}/pch/${_donor}.cpp)
      set_property(TARGET ${_donor} PROPERTY COMPILE_OPTIONS "${_opts_${_n}}")
      if(_pic_${_n} STREQUAL "pie")
        set_property(TARGET ${_donor} PROPERTY POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${_donor} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
      elseif(_pic_${_n} STREQUAL "pic")
        set_property(TARGET ${_donor} PROPERTY POSITION_INDEPENDENT_CODE ON)
      else()
        set_property(TARGET ${_donor} PROPERTY POSITION_INDEPENDENT_CODE OFF)
      endif()
      target_precompile_headers(${_donor} PRIVATE ${QOMD_PCH_HEADERS})
      foreach(_t ${_users_${_n}})
        target_precompile_headers(${_t} REUSE_FROM ${_donor})
        # The compiler cache's preprocessor mode handles a file that uses the image.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
          target_compile_options(${_t} PRIVATE -fpch-preprocess)
        endif()
      endforeach()
    endif()
    math(EXPR _n "${_n} + 1")
  endwhile()
endfunction()
