cmake_minimum_required(VERSION 3.25)
# Writes the page's module of names from the name data file and the mirror's
# host, for the bundler: the page's scripts import it instead of spelling the
# lists out.
#   cmake -DNAMES=assets/names.txt -DHOST=name -DOUTPUT=names.js -P page_names.cmake
include(${CMAKE_CURRENT_LIST_DIR}/names.cmake)
read_names("${NAMES}")
names_as_js_array(themes_js ${THEMES})
names_as_js_array(skins_js ${SKINS})
file(WRITE "${OUTPUT}.tmp"
     "// Generated from assets/names.txt and the build's mirror host; do not edit.\n"
     "export const THEMES = ${themes_js};\n"
     "export const SKINS = ${skins_js};\n"
     "export const DEFAULT_THEME = \"${DEFAULT_THEME}\";\n"
     "export const DEFAULT_SKIN = \"${DEFAULT_SKIN}\";\n"
     "export const FALLBACK_HOST = \"${HOST}\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
