cmake_minimum_required(VERSION 3.25)
# Joins the page's parts (assets/page/) into the one document the program
# serves, with the names from the name data file and the mirror's host filled in.
#   cmake -DPAGE_DIR=assets/page -DNAMES=assets/names.txt -DHOST=name
#         -DOUTPUT=player.html -P page.cmake
# document.html is the skeleton; each line "@PART:file@" in it is replaced by
# that file of the same folder, which ends in a newline of its own.
include(${CMAKE_CURRENT_LIST_DIR}/names.cmake)
read_names("${NAMES}")

file(READ "${PAGE_DIR}/document.html" page)
string(REGEX MATCHALL "@PART:[a-z0-9._-]+@" parts "${page}")
foreach(marker IN LISTS parts)
    string(REGEX REPLACE "^@PART:(.*)@$" "\\1" part "${marker}")
    file(READ "${PAGE_DIR}/${part}" text)
    string(REPLACE "${marker}\n" "${text}" page "${page}")
endforeach()

names_as_js_array(themes_js ${THEMES})
names_as_js_array(skins_js ${SKINS})
# The light themes as a selector list, for :not() and :is(). (Built as a text:
# the brackets would keep a CMake list from splitting.)
set(light_selectors "")
foreach(theme IN LISTS LIGHT_THEMES)
    if(light_selectors)
        string(APPEND light_selectors ",")
    endif()
    string(APPEND light_selectors "[data-theme=${theme}]")
endforeach()

string(REPLACE "@THEMES_JS@" "${themes_js}" page "${page}")
string(REPLACE "@SKINS_JS@" "${skins_js}" page "${page}")
string(REPLACE "@LIGHT_THEMES@" "${light_selectors}" page "${page}")
string(REPLACE "@DEFAULT_THEME@" "${DEFAULT_THEME}" page "${page}")
string(REPLACE "@DEFAULT_SKIN@" "${DEFAULT_SKIN}" page "${page}")
string(REPLACE "@FALLBACK_HOST@" "${HOST}" page "${page}")

file(WRITE "${OUTPUT}.tmp" "${page}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
