cmake_minimum_required(VERSION 3.25)
# Writes the C++ source of the program's name lists from the name data file.
#   cmake -DNAMES=assets/names.txt -DOUTPUT=names_data.cpp -P names_source.cmake
include(${CMAKE_CURRENT_LIST_DIR}/names.cmake)
read_names("${NAMES}")
list(JOIN THEMES " " theme_list)
list(JOIN SKINS " " skin_list)
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${NAMES}; do not edit.\n"
     "#include \"names/names.h\"\n\n"
     "const char THEME_LIST[] = \"${theme_list}\";\n"
     "const char SKIN_LIST[] = \"${skin_list}\";\n"
     "const char DEFAULT_THEME[] = \"${DEFAULT_THEME}\";\n"
     "const char DEFAULT_SKIN[] = \"${DEFAULT_SKIN}\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
