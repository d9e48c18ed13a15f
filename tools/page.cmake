cmake_minimum_required(VERSION 3.25)
# Joins the page's parts (assets/page/) and its two bundled scripts into the one
# document the program serves, with the names from the name data file and the
# mirror's host filled in.
#   cmake -DPAGE_DIR=assets/page -DBUNDLE_DIR=generated/page -DNAMES=assets/names.txt
#         -DHOST=name -DOUTPUT=player.html -P page.cmake
# document.html is the skeleton; each line "@PART:file@" in it is replaced by
# that file of the same folder, and each line "@BUNDLE:file@" by that bundle of
# BUNDLE_DIR (tools/page/bundle.mjs); every one ends in a newline of its own.
# The bundles go in last, so that the name markers below are filled in only in
# the markup and the stylesheets.
include(${CMAKE_CURRENT_LIST_DIR}/names.cmake)
read_names("${NAMES}")

file(READ "${PAGE_DIR}/document.html" page)
string(REGEX MATCHALL "@PART:[a-z0-9._/-]+@" parts "${page}")
foreach(marker IN LISTS parts)
    string(REGEX REPLACE "^@PART:(.*)@$" "\\1" part "${marker}")
    file(READ "${PAGE_DIR}/${part}" text)
    string(REPLACE "${marker}\n" "${text}" page "${page}")
endforeach()

# The light themes as a selector list, for :not() and :is(). (Built as a text:
# the brackets would keep a CMake list from splitting.)
set(light_selectors "")
foreach(theme IN LISTS LIGHT_THEMES)
    if(light_selectors)
        string(APPEND light_selectors ",")
    endif()
    string(APPEND light_selectors "[data-theme=${theme}]")
endforeach()

string(REPLACE "@LIGHT_THEMES@" "${light_selectors}" page "${page}")
string(REPLACE "@DEFAULT_THEME@" "${DEFAULT_THEME}" page "${page}")
string(REPLACE "@DEFAULT_SKIN@" "${DEFAULT_SKIN}" page "${page}")
string(REPLACE "@FALLBACK_HOST@" "${HOST}" page "${page}")

string(REGEX MATCHALL "@BUNDLE:[a-z0-9._-]+@" bundles "${page}")
foreach(marker IN LISTS bundles)
    string(REGEX REPLACE "^@BUNDLE:(.*)@$" "\\1" bundle "${marker}")
    file(READ "${BUNDLE_DIR}/${bundle}" text)
    string(REPLACE "${marker}\n" "${text}" page "${page}")
endforeach()

file(WRITE "${OUTPUT}.tmp" "${page}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
