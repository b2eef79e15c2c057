# Executables and build-time steps beyond the core library.

# vexa-dev: the core without a window (no GTK).
file(GLOB VEXA_DEV_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/vexa-dev/*.cpp)
add_executable(vexa-dev ${VEXA_DEV_SOURCES})
# cpp-httplib serves the page and the commands (vexa-dev serve).
pkg_check_modules(VEXA_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(vexa-dev PRIVATE vexa_core PkgConfig::VEXA_HTTPLIB)
target_compile_definitions(vexa-dev PRIVATE VEXA_WEB_BUILD_DIR="${CMAKE_SOURCE_DIR}/web/build")
# The tests that run the tool need it built first; their target exists only once tests.cmake ran.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_dependencies vexa_tests vexa-dev)

# --- The stored page -------------------------------------------------------------------
# A host tool compresses the page's build output into a generated source of the core, so
# that the desktop application and `vexa-dev serve` both serve it.
add_executable(vexa_embed_page ${CMAKE_SOURCE_DIR}/cmake/page_embed/embed_page.cpp)
target_link_libraries(vexa_embed_page PRIVATE PkgConfig::VEXA_PC)

file(GLOB_RECURSE VEXA_PAGE_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/static/* ${CMAKE_SOURCE_DIR}/cmake/placeholder-page/*)
foreach(page_file package.json package-lock.json svelte.config.js vite.config.ts vite.config.js tsconfig.json)
    if(EXISTS ${CMAKE_SOURCE_DIR}/web/${page_file})
        list(APPEND VEXA_PAGE_INPUTS ${CMAKE_SOURCE_DIR}/web/${page_file})
    endif()
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/scripts/build-web)
    list(APPEND VEXA_PAGE_INPUTS ${CMAKE_SOURCE_DIR}/scripts/build-web)
endif()

set(VEXA_PAGE_SOURCE ${CMAKE_BINARY_DIR}/generated/page_assets_data.cpp)
set(VEXA_PAGE_STAMP ${CMAKE_BINARY_DIR}/generated/page_assets.stamp)
# The stamp is the output and the source a byproduct, so an unchanged page (the generator
# leaves the file alone) recompiles nothing.
add_custom_command(OUTPUT ${VEXA_PAGE_STAMP}
    BYPRODUCTS ${VEXA_PAGE_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DGENERATOR=$<TARGET_FILE:vexa_embed_page>
            -DOUTPUT=${VEXA_PAGE_SOURCE} -DSTAMP=${VEXA_PAGE_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
    DEPENDS vexa_embed_page ${VEXA_PAGE_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake
    COMMENT "Storing the page"
    USES_TERMINAL
    VERBATIM)
add_custom_target(vexa_page DEPENDS ${VEXA_PAGE_STAMP})
target_sources(vexa_core PRIVATE ${VEXA_PAGE_SOURCE})
add_dependencies(vexa_core vexa_page)

# --- The desktop application -------------------------------------------------------------
# The desktop layer is compiled once and linked twice: into the installed vexa-player with
# inert test hooks, and into vexa-player-test with the hooks the window tests and benchmarks
# drive it by (a page script, extra bridge commands, a test CA). The second is never
# installed, so nothing a user runs honours those variables.
pkg_check_modules(VEXA_DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 epoxy)
file(GLOB_RECURSE VEXA_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/*.cpp)
list(FILTER VEXA_DESKTOP_SOURCES EXCLUDE REGEX "/src/desktop/(main|test_hooks|test_hooks_none)\\.cpp$")
add_library(vexa_desktop OBJECT ${VEXA_DESKTOP_SOURCES})
target_link_libraries(vexa_desktop PUBLIC vexa_core PkgConfig::VEXA_DESKTOP)
add_executable(vexa-player
    ${CMAKE_SOURCE_DIR}/src/desktop/main.cpp ${CMAKE_SOURCE_DIR}/src/desktop/test_hooks_none.cpp)
target_link_libraries(vexa-player PRIVATE vexa_desktop)
add_executable(vexa-player-test
    ${CMAKE_SOURCE_DIR}/src/desktop/main.cpp ${CMAKE_SOURCE_DIR}/src/desktop/test_hooks.cpp)
target_link_libraries(vexa-player-test PRIVATE vexa_desktop)

# Benchmarks (bench/CMakeLists.txt).
include(${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
