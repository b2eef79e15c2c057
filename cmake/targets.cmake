# Executables beyond the core library.

# vexa-dev: the core without a window (no GTK).
file(GLOB VEXA_DEV_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/vexa-dev/*.cpp)
add_executable(vexa-dev ${VEXA_DEV_SOURCES})
# cpp-httplib serves the page and the commands (vexa-dev serve).
pkg_check_modules(VEXA_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(vexa-dev PRIVATE vexa_core PkgConfig::VEXA_HTTPLIB)
target_compile_definitions(vexa-dev PRIVATE VEXA_WEB_BUILD_DIR="${CMAKE_SOURCE_DIR}/web/build")
# The tests that run the tool need it built first; their target exists only once tests.cmake ran.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_dependencies vexa_tests vexa-dev)
