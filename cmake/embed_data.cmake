# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_data.cmake
# Writes a C++ source that defines `const unsigned char SYMBOL[]` with the bytes of INPUT and
# `const int SYMBOLSize` with their count, in namespace teskpdf.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the one long line every 32 bytes (160 characters) so compilers and diffs stay happy.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "namespace teskpdf {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const int ${SYMBOL}Size;\n"
  "const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const int ${SYMBOL}Size = ${size};\n"
  "} // namespace teskpdf\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
