# Cross-compiles for aarch64 on an x86-64 host with Debian's
# g++-aarch64-linux-gnu, against a Debian arm64 root made by
# tools/ci/debian_root.sh (its interpreter, headers and C library):
#
#   KORVEL_CROSS_SYSROOT=<root> KORVEL_CROSS_QEMU=<qemu-aarch64-static> \
#   cmake -S . -B build/aarch64 --toolchain tools/ci/aarch64-linux-gnu.cmake \
#         -DCMAKE_POLICY_DEFAULT_CMP0190=NEW -DPython_EXECUTABLE=<root>/usr/bin/python3.11
#
# The two paths come from the environment rather than the command line
# because CMake reads this file again for every check it compiles, where
# only the environment is passed on. The interpreter runs under qemu-user
# with the root as its library prefix; CMP0190=NEW is what lets FindPython
# ask an interpreter of another architecture (with the project's
# cmake_minimum_required the policy would stay OLD and FindPython refuses).

foreach(variable KORVEL_CROSS_SYSROOT KORVEL_CROSS_QEMU)
  if(NOT DEFINED ENV{${variable}} OR "$ENV{${variable}}" STREQUAL "")
    message(FATAL_ERROR "${variable} is not set (see ${CMAKE_CURRENT_LIST_FILE})")
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_SYSROOT "$ENV{KORVEL_CROSS_SYSROOT}")
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR "$ENV{KORVEL_CROSS_QEMU};-L;$ENV{KORVEL_CROSS_SYSROOT}")

# Headers and libraries from the root alone; programs (the build tools) from
# the host.
set(CMAKE_FIND_ROOT_PATH "$ENV{KORVEL_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
