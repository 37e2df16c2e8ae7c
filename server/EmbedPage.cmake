# Writes the page (INPUT) into a C++ source (OUTPUT) as the bytes of
# kServerPage: the program serves it without reading any file.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# A line break every 16 bytes keeps the source readable by tools.
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Made at build time from page/index.html; do not edit.\n"
  "#include <cstddef>\n"
  "extern const char kServerPage[];\n"
  "extern const size_t kServerPageSize;\n"
  "const char kServerPage[] = {\n${bytes}'\\0'};\n"
  "const size_t kServerPageSize = ${size};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
