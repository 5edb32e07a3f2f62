# Turns the page's files into a C++ source of byte arrays, so the executable serves them with no
# file on disk. Run by CMake in script mode:
#   cmake -DOUT=page_files_data.cpp -DROOT=web/remote -DFILES="index.html;app.js" -P embed_files.cmake
set(body "// Generated from ${ROOT} at build time; do not edit.\n#include \"web/page_files.h\"\n\nnamespace ondula::web {\nnamespace {\n")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${ROOT}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nstd::span<const EmbeddedFile> embedded_page_files() {\n  static constexpr EmbeddedFile kFiles[] = {\n${table}  };\n  return kFiles;\n}\n\n}  // namespace ondula::web\n")
# Written only when it changed, so an unchanged page compiles nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" before)
  if(before STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
