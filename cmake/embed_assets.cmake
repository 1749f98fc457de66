# Writes a C++ source holding the files under ROOT as byte arrays, looked up
# by their path below ROOT ("js/forms.js"). Run as a build step:
#   cmake -DROOT=<dir> -DOUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -P embed_assets.cmake
# The bytes are copied as they are (no newline or encoding change), so what
# the portal serves is exactly the file in the tree.
file(GLOB_RECURSE _files RELATIVE ${ROOT} ${ROOT}/*)
list(SORT _files)
set(_body "")
set(_table "")
set(_i 0)
foreach(_f IN LISTS _files)
  file(READ ${ROOT}/${_f} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  # A trailing NUL keeps an empty file's array legal; the view leaves it out.
  string(APPEND _body "constexpr char F${_i}[] = {${_bytes}'\\0'};\n")
  string(APPEND _table "    {\"${_f}\", std::string_view(F${_i}, sizeof F${_i} - 1)},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
set(_out "// Made at build from the phone pages' files (assets/portal); do not edit.
#include \"${HEADER}\"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace ${NAMESPACE} {

namespace {

${_body}
constexpr std::array<std::pair<std::string_view, std::string_view>, ${_i}> FILES{{
${_table}}};

}  // namespace

std::string_view file(std::string_view path) {
    for (const auto& [name, bytes] : FILES)
        if (name == path) return bytes;
    throw std::logic_error(\"no embedded file \" + std::string(path));
}

}  // namespace ${NAMESPACE}
")
# Rewritten only when it changes, so an unchanged tree compiles nothing again.
set(_old "")
if(EXISTS ${OUT})
  file(READ ${OUT} _old)
endif()
if(NOT _old STREQUAL _out)
  file(WRITE ${OUT} "${_out}")
endif()
