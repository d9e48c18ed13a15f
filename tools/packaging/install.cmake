# Installation and the Debian package: the program, the generated skin photos
# and playlist tracks in the system-wide media folder of the build's prefix
# (VELLORAN_SYSTEM_MEDIA_DIR, which the program searches), a desktop entry, the
# manual page, and the copyright notice and changelog that a package carries.
# The package is made with the prefix /usr, so it comes from a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr.
include(${PROJECT_SOURCE_DIR}/tools/names.cmake)

# The media are made once per build tree and again only when the generator
# changes; the tests of the generator's output read them from here too.
set(VELLORAN_MEDIA_DIR ${CMAKE_BINARY_DIR}/media)
add_custom_command(
    OUTPUT ${VELLORAN_MEDIA_DIR}/complete
    COMMAND velloran-media --photos ${VELLORAN_MEDIA_DIR}/skins
            --tracks ${VELLORAN_MEDIA_DIR}/library
    COMMAND ${CMAKE_COMMAND} -E touch ${VELLORAN_MEDIA_DIR}/complete
    DEPENDS velloran-media
    COMMENT "Generating the skin photos and playlist tracks"
    VERBATIM)
add_custom_target(media ALL DEPENDS ${VELLORAN_MEDIA_DIR}/complete)

set(CPACK_PACKAGE_CONTACT "velloran developers <dev@velloran.org>")

# The manual page and the changelog carry the version, the media folder and
# the name counts; Debian wants both compressed, without a name or time
# stamp in the gzip header so that the same sources give the same bytes.
read_names(${PROJECT_SOURCE_DIR}/assets/names.txt)
list(LENGTH THEMES THEME_COUNT)
list(LENGTH SKINS SKIN_COUNT)
math(EXPR PHOTO_COUNT "${SKIN_COUNT} - 1")
set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velloran.1.in ${packaging_dir}/velloran.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${packaging_dir}/changelog @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
    OUTPUT ${packaging_dir}/velloran.1.gz ${packaging_dir}/changelog.gz
    COMMAND ${GZIP_EXECUTABLE} -9 -n -f -k velloran.1 changelog
    DEPENDS ${packaging_dir}/velloran.1 ${packaging_dir}/changelog
    WORKING_DIRECTORY ${packaging_dir}
    COMMENT "Compressing the manual page and the changelog"
    VERBATIM)
add_custom_target(packaging_documents ALL
                  DEPENDS ${packaging_dir}/velloran.1.gz ${packaging_dir}/changelog.gz)

# First of all: an installation at another prefix than the build's would put
# the media where the program never looks, so it is refused.
install(CODE "
    get_filename_component(built_for \"${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    get_filename_component(installing_to \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    if(NOT installing_to STREQUAL built_for)
        message(FATAL_ERROR \"This build of velloran looks for its photos and tracks in \"
            \"${VELLORAN_SYSTEM_MEDIA_DIR}: install it with the prefix \${built_for}, or \"
            \"configure a build with -DCMAKE_INSTALL_PREFIX=\${installing_to}\")
    endif()")

install(TARGETS velloran RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) also drops the
# compilers' notes in .comment and .note, as Debian's own packages do.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
            COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:velloran>\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(DIRECTORY ${VELLORAN_MEDIA_DIR}/skins/
        DESTINATION ${VELLORAN_MEDIA_INSTALL_DIR}/skins
        FILES_MATCHING PATTERN "*.jpg")
install(DIRECTORY ${VELLORAN_MEDIA_DIR}/library/
        DESTINATION ${VELLORAN_MEDIA_INSTALL_DIR}/library
        FILES_MATCHING PATTERN "*.mp3")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/velloran.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/velloran.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velloran)
set(CPACK_PACKAGE_VENDOR velloran)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small local music player that plays in your browser")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "velloran carries its whole player page inside itself, listens on 127.0.0.1\n"
    "and opens the default browser on it. The page plays the bundled tracks or a\n"
    "file of your own through a ten-band equalizer, draws a spectrum, plays binaural\n"
    "beats and switches among ${THEME_COUNT} colour themes and ${SKIN_COUNT} photo skins, "
    "all without a\nnetwork.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | firefox-esr | www-browser, xdg-utils")
include(CPack)
