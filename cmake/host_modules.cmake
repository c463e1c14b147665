# The libraries of ours that this machine's own programs load: the PAM modules (sshd, login
# and pamtester open them) and the session library with its web-login front end. A build for
# another processor whose programs run here (i686 on x86-64: cmake/cross.cmake with
# QOMD_HOST_MODULES=ON) takes them from a build of the same sources for this machine's
# processor, made in its folder host-modules/ with the machine's own compiler, and copies
# each to where the build's own would be; the rest of the build (qomd, the shells, the
# simulators, the tests) is the other processor's. They are built without the sanitizers:
# a sanitized module needs its runtime preloaded into the programs that load it, and a
# preload of this machine's runtime reaches the other processor's programs they start
# (a login's shell) as a library they cannot load.
option(QOMD_HOST_MODULES "Take the PAM modules and the session library from a build for this machine's processor" OFF)

if(QOMD_HOST_MODULES)
  include(ExternalProject)
  set(QOMD_HOST_MODULES_DIR ${PROJECT_BINARY_DIR}/host-modules)
  set(_host_targets pam_vrex vandle pam_faillog pam_results_sim vandle_front)
  # Ninja's environment is the outer build's: the cross compiler's settings are not in it.
  ExternalProject_Add(qomd_host_modules
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QOMD_HOST_MODULES_DIR}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOMD_TESTS=ON -DQOMD_FUZZ_TARGETS=OFF -DQOMD_TEST_PCH=OFF
      -DQOMD_WERROR=${QOMD_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target ${_host_targets}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    EXCLUDE_FROM_ALL OFF)
  # The host's pam_matrix (the tests' PAM stacks run in the host's pamtester).
  execute_process(COMMAND cc -print-multiarch OUTPUT_VARIABLE QOMD_HOST_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Makes TARGET the copy of the host build's file at PATH (relative to the build folder).
function(qomd_host_module target path)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QOMD_HOST_MODULES_DIR}/${path} ${PROJECT_BINARY_DIR}/${path})
  add_dependencies(${target} qomd_host_modules)
endfunction()
