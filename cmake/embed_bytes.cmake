# Writes a C++ source holding files as byte arrays. Script mode:
#   cmake -DOUT=file.cpp -DITEMS="name=path|name=path" -P embed_bytes.cmake
# Each name becomes `extern const unsigned char name[]` and `extern const size_t name_size`.
set(text "// Generated from files at build time; do not edit.\n#include <cstddef>\n\n")
string(REPLACE "|" ";" item_list "${ITEMS}")
foreach(item IN LISTS item_list)
  string(REPLACE "=" ";" pair "${item}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "extern const unsigned char ${name}[] = {${bytes}};\n")
  string(APPEND text "extern const size_t ${name}_size = ${size};\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
