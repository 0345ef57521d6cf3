# Stops a configuration for any interpreter other than CPython with one
# sentence, before the compiler meets headers that lack the layouts the
# module reads (a list's item array, an int's digits). Included by
# CMakeLists.txt with Python_EXECUTABLE known; also runs as a script:
#   cmake -DPython_EXECUTABLE=... -P cmake/require_cpython.cmake

function(korvel_require_cpython python)
  # A cross build's interpreter is of the target's architecture: it runs
  # under the emulator that the toolchain file names, as FindPython runs it.
  execute_process(
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${python}" -c "import sys, platform; print(sys.implementation.name, platform.python_implementation(), platform.python_version())"
    OUTPUT_VARIABLE found
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    if(status MATCHES "^[0-9]+$")
      set(status "exit status ${status}")
    endif()
    message(FATAL_ERROR
      "korvel cannot tell which interpreter ${python} is, so it cannot build for it: "
      "running it failed (${status}).")
  endif()
  separate_arguments(found UNIX_COMMAND "${found}")
  list(GET found 0 implementation)
  if(NOT implementation STREQUAL "cpython")
    list(GET found 1 name)
    list(GET found 2 version)
    message(FATAL_ERROR
      "korvel builds only for CPython, because it reads CPython's own object layouts; "
      "${python} is ${name} (Python ${version}).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  korvel_require_cpython("${Python_EXECUTABLE}")
endif()
