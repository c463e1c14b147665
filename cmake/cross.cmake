# A build for another processor than this machine's: the board's word size (i686) or its
# byte order (s390x), with Debian's cross compiler and a folder of that processor's libraries
# unpacked from their packages (scripts/test-board makes it). Set QOMD_CROSS_TRIPLET (the
# compiler's prefix: i686-linux-gnu, s390x-linux-gnu) and QOMD_CROSS_SYSROOT (the folder) in
# the environment or on the first cmake line; a program runs on the cross compiler's own C
# library, found by the paths linked into it, so that it starts here without anything
# installed for its processor (an s390x one under qemu-user, named as the emulator).
if(NOT QOMD_CROSS_TRIPLET)
  set(QOMD_CROSS_TRIPLET $ENV{QOMD_CROSS_TRIPLET})
endif()
if(NOT QOMD_CROSS_SYSROOT)
  set(QOMD_CROSS_SYSROOT $ENV{QOMD_CROSS_SYSROOT})
endif()
if(NOT QOMD_CROSS_TRIPLET OR NOT IS_DIRECTORY "${QOMD_CROSS_SYSROOT}")
  message(FATAL_ERROR "cross.cmake: set QOMD_CROSS_TRIPLET and QOMD_CROSS_SYSROOT (scripts/test-board does)")
endif()
# try_compile projects read this file again: they get the two values too.
set(ENV{QOMD_CROSS_TRIPLET} ${QOMD_CROSS_TRIPLET})
set(ENV{QOMD_CROSS_SYSROOT} ${QOMD_CROSS_SYSROOT})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QOMD_CROSS_TRIPLET QOMD_CROSS_SYSROOT)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${QOMD_CROSS_TRIPLET})
# Debian's folder of the processor's libraries (i686 has i386's).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
else()
  set(CMAKE_LIBRARY_ARCHITECTURE ${QOMD_CROSS_TRIPLET})
endif()
set(CMAKE_C_COMPILER ${QOMD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QOMD_CROSS_TRIPLET}-g++)

set(_sr ${QOMD_CROSS_SYSROOT})
set(_multi ${CMAKE_LIBRARY_ARCHITECTURE})
set(CMAKE_FIND_ROOT_PATH ${_sr})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${_sr}/usr/lib/${_multi}/pkgconfig:${_sr}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${_sr})

# The libraries' headers come after the compiler's own (the folder holds no C library's).
set(CMAKE_C_FLAGS_INIT "-idirafter ${_sr}/usr/include/${_multi} -idirafter ${_sr}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
# The cross compiler's C library and loader, then the folder's libraries; an old-style RPATH
# so that the libraries' own dependencies are looked for there too.
set(_libc /usr/${QOMD_CROSS_TRIPLET}/lib)
file(GLOB _loader ${_libc}/ld-linux.so.2 ${_libc}/ld64.so.1 ${_libc}/ld-linux*.so.*)
list(GET _loader 0 _loader)
set(_link "-L${_sr}/usr/lib/${_multi} -Wl,-rpath-link,${_sr}/usr/lib/${_multi}")
string(APPEND _link " -Wl,--disable-new-dtags -Wl,-rpath,${_libc}:${_sr}/usr/lib/${_multi}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link} -Wl,--dynamic-linker=${_loader}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_link}")

if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86_64)$")
  find_program(QOMD_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QOMD_QEMU})
endif()
