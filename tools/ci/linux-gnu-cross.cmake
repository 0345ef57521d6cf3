# Cross-compiles on an x86-64 host with Debian's g++-<machine>-linux-gnu
# (machine aarch64 or s390x), against a Debian root of that architecture
# made by tools/ci/debian_root.sh (its interpreter, headers and C library):
#
#   KORVEL_CROSS_MACHINE=s390x KORVEL_CROSS_SYSROOT=<root> \
#   KORVEL_CROSS_QEMU=<qemu-s390x-static> \
#   cmake -S . -B build/s390x --toolchain tools/ci/linux-gnu-cross.cmake \
#         -DCMAKE_POLICY_DEFAULT_CMP0190=NEW -DPython_EXECUTABLE=<root>/usr/bin/python3.11
#
# The three come from the environment rather than the command line because
# CMake reads this file again for every check it compiles, where only the
# environment is passed on. The interpreter runs under qemu-user with the
# root as its library prefix; CMP0190=NEW is what lets FindPython ask an
# interpreter of another architecture (with the project's
# cmake_minimum_required the policy would stay OLD and FindPython refuses).

foreach(variable KORVEL_CROSS_MACHINE KORVEL_CROSS_SYSROOT KORVEL_CROSS_QEMU)
  if(NOT DEFINED ENV{${variable}} OR "$ENV{${variable}}" STREQUAL "")
    message(FATAL_ERROR "${variable} is not set (see ${CMAKE_CURRENT_LIST_FILE})")
  endif()
endforeach()

# Debian's cross compilers are named by the GNU triple, whose first part
# is the machine as uname and CMake call it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "$ENV{KORVEL_CROSS_MACHINE}")
set(CMAKE_SYSROOT "$ENV{KORVEL_CROSS_SYSROOT}")
set(CMAKE_C_COMPILER "$ENV{KORVEL_CROSS_MACHINE}-linux-gnu-gcc")
set(CMAKE_CXX_COMPILER "$ENV{KORVEL_CROSS_MACHINE}-linux-gnu-g++")
set(CMAKE_CROSSCOMPILING_EMULATOR "$ENV{KORVEL_CROSS_QEMU};-L;$ENV{KORVEL_CROSS_SYSROOT}")

# Headers and libraries from the root alone; programs (the build tools) from
# the host.
set(CMAKE_FIND_ROOT_PATH "$ENV{KORVEL_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
