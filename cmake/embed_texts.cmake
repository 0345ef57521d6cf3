# Turns the module's two text files into a C++ header of byte arrays, so the
# prose lives in files of its own and the compiler sees exact bytes (no
# escaping, no encoding guesses). Run as: cmake -DDOC=... -DABOUT=... -DOUT=...
# -P embed_texts.cmake

function(bytes_of path out_var)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Break the initializer into lines of 16 bytes to keep the header readable.
  string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

bytes_of("${DOC}" doc_bytes)
bytes_of("${ABOUT}" about_bytes)

file(WRITE "${OUT}.tmp"
"// Generated from module/texts/ by cmake/embed_texts.cmake; do not edit.
#ifndef KORVEL_MODULE_TEXTS_H
#define KORVEL_MODULE_TEXTS_H

#include <stddef.h>

namespace korvel {

// The module's __doc__, NUL-terminated for the module definition.
constexpr char kModuleDoc[] = {
    ${doc_bytes}'\\0'};

// The essay published as __about__, UTF-8; its size excludes the NUL.
constexpr char kAbout[] = {
    ${about_bytes}'\\0'};
constexpr Py_ssize_t kAboutSize = sizeof(kAbout) - 1;

}  // namespace korvel

#endif
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
