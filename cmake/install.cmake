# Installing the desktop application the way Linux desktops expect (the executable, a desktop
# entry named after the application id, hicolor icons, AppStream metainfo) and its .deb.
include(GNUInstallDirs)

set(VEXA_APP_ID vuv.irurudodov.irireva)
set(VEXA_PRODUCT_NAME "Vexa Player")
set(VEXA_EXECUTABLE vexa-player)
# GTK names the window class after the program name, which is the executable's file name.
set(VEXA_WM_CLASS ${VEXA_EXECUTABLE})

set(VEXA_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging/linux)
set(VEXA_PACKAGING_OUTPUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${VEXA_PACKAGING_SOURCE}/${VEXA_APP_ID}.desktop.in
    ${VEXA_PACKAGING_OUTPUT}/${VEXA_APP_ID}.desktop @ONLY)
configure_file(${VEXA_PACKAGING_SOURCE}/${VEXA_APP_ID}.metainfo.xml.in
    ${VEXA_PACKAGING_OUTPUT}/${VEXA_APP_ID}.metainfo.xml @ONLY)

# The bitmap icons are rendered from the one SVG, so the logo has a single source.
find_program(VEXA_RSVG_CONVERT rsvg-convert REQUIRED)
set(VEXA_ICON_SVG ${VEXA_PACKAGING_SOURCE}/${VEXA_APP_ID}.svg)
set(VEXA_ICON_SIZES 16 24 32 48 64 128 256 512)
set(VEXA_ICON_PNGS)
foreach(size ${VEXA_ICON_SIZES})
    set(png ${VEXA_PACKAGING_OUTPUT}/icons/${size}x${size}/${VEXA_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXA_PACKAGING_OUTPUT}/icons/${size}x${size}
        COMMAND ${VEXA_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${VEXA_ICON_SVG}
        DEPENDS ${VEXA_ICON_SVG}
        VERBATIM)
    list(APPEND VEXA_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vexa_icons ALL DEPENDS ${VEXA_ICON_PNGS})

install(TARGETS vexa-player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vexa_image LIBRARY DESTINATION ${VEXA_IMAGE_MODULE_INSTALL_DIR})
install(FILES ${VEXA_PACKAGING_OUTPUT}/${VEXA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VEXA_PACKAGING_OUTPUT}/${VEXA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VEXA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual page and the documents Debian expects of every package: the copyright file and a
# changelog. Both are compressed the way Debian does (-9, no name or time in the header), so
# that the same sources give the same bytes.
find_program(VEXA_GZIP gzip REQUIRED)
set(VEXA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VEXA_EXECUTABLE})
set(VEXA_PACKAGE_MAINTAINER "Vexa Player <support@vexa.invalid>")
configure_file(${VEXA_PACKAGING_SOURCE}/${VEXA_EXECUTABLE}.1.in ${VEXA_PACKAGING_OUTPUT}/${VEXA_EXECUTABLE}.1 @ONLY)
set(VEXA_MAN_PAGE ${VEXA_PACKAGING_OUTPUT}/${VEXA_EXECUTABLE}.1.gz)
add_custom_command(OUTPUT ${VEXA_MAN_PAGE}
    COMMAND ${VEXA_GZIP} -9nkf ${VEXA_PACKAGING_OUTPUT}/${VEXA_EXECUTABLE}.1
    DEPENDS ${VEXA_PACKAGING_OUTPUT}/${VEXA_EXECUTABLE}.1
    VERBATIM)
add_custom_target(vexa_man_page ALL DEPENDS ${VEXA_MAN_PAGE})
install(FILES ${VEXA_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VEXA_PACKAGING_SOURCE}/copyright DESTINATION ${VEXA_DOC_DIR})
# The changelog is written when the tree is installed (so when it is packed), from the version
# of this build; its date is that moment, or SOURCE_DATE_EPOCH when the caller fixes it.
set(VEXA_CHANGELOG ${VEXA_PACKAGING_OUTPUT}/changelog)
configure_file(${VEXA_PACKAGING_SOURCE}/write_changelog.cmake.in ${VEXA_PACKAGING_OUTPUT}/write_changelog.cmake @ONLY)
install(SCRIPT ${VEXA_PACKAGING_OUTPUT}/write_changelog.cmake)
install(FILES ${VEXA_CHANGELOG}.gz DESTINATION ${VEXA_DOC_DIR})

# The installed tree is checked with the desktop's own validators.
string(JOIN " " VEXA_ICON_SIZE_WORDS ${VEXA_ICON_SIZES})
add_test(NAME install.tree
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_BINARY_DIR} ${VEXA_APP_ID}
        ${VEXA_ICON_SIZE_WORDS} ${VEXA_IMAGE_MODULE_INSTALL_DIR}/libvexa_image.so)
set_tests_properties(install.tree PROPERTIES LABELS install TIMEOUT 120)
# The .deb passes Debian's checker, and the program started from its files shows its first
# screen. The X display is its own, so it takes the lock of the other GUI tests.
add_test(NAME install.package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/check_package.sh ${CMAKE_BINARY_DIR} ${VEXA_APP_ID})
set_tests_properties(install.package PROPERTIES LABELS install RESOURCE_LOCK xvfb TIMEOUT 900)

# --- The .deb (scripts/package) ----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VEXA_EXECUTABLE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${VEXA_PRODUCT_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPTV player for live TV, films and series")
# The lines of the long description stay within the 80 columns that package tools show.
set(CPACK_PACKAGE_DESCRIPTION "Vexa Player plays the channels, films and series of IPTV playlists (M3U
files and Xtream-codes accounts), with a programme guide read from XMLTV
sources, recordings of live channels and downloads for watching offline.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vexa.invalid/")
# dpkg-shlibdeps names the packages of the libraries we link (GTK, WebKitGTK, curl, ...); it
# runs from cpack_project.cmake, which adds what it finds in front of these. libmpv is opened
# at run time, so no linker record shows it: it is named by hand, and so is the CA bundle
# that every HTTPS request needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${VEXA_PACKAGING_SOURCE}/cpack_project.cmake)
set(CPACK_VEXA_LINKED_FILES ${CMAKE_BINARY_DIR}/vexa-player ${CMAKE_BINARY_DIR}/libvexa_image.so)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmpv2, ca-certificates")
# Opened at run time: the desktop keyring keeps the key that seals saved passwords.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0")
include(CPack)
