# Turns one asset file into a C++ source that defines its bytes as constant data.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=SYMBOL -P embed.cmake
# The array carries no terminator: the data is served with exactly the file's length.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# One line per 32 bytes keeps the generated file readable in an editor.
string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n"
     "#include \"http/assets.h\"\n\n"
     "const char ${NAME}[${size}] = {\n${bytes}\n};\n"
     "const std::size_t ${NAME}_SIZE = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
