# Installation and the Debian package: the program, the generated skin photos
# and playlist tracks in the system-wide search folders, a desktop entry and a
# manual page. The server looks in /usr/share/pellorine whatever the prefix,
# so the media are found there when installing with the prefix /usr, as the
# package does.
include(GNUInstallDirs)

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

install(TARGETS velloran RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${VELLORAN_MEDIA_DIR}/skins/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pellorine/skins
        FILES_MATCHING PATTERN "*.jpg")
install(DIRECTORY ${VELLORAN_MEDIA_DIR}/library/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pellorine/library
        FILES_MATCHING PATTERN "*.mp3")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/velloran.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/velloran.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velloran)
set(CPACK_PACKAGE_VENDOR velloran)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small local music player that plays in your browser")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "velloran carries its whole player page inside itself, listens on 127.0.0.1\n"
    "and opens the default browser on it. The page plays six bundled tracks or a\n"
    "file of your own through a ten-band equalizer, draws a spectrum, plays binaural\n"
    "beats and switches among 20 colour themes and 100 photo skins, all without a\n"
    "network.")
set(CPACK_PACKAGE_CONTACT "velloran developers <dev@velloran.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | firefox-esr | www-browser, xdg-utils")
include(CPack)
