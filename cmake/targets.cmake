# Executables beyond the core library.

# vexa-dev: the core without a window (no GTK).
file(GLOB VEXA_DEV_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/vexa-dev/*.cpp)
add_executable(vexa-dev ${VEXA_DEV_SOURCES})
target_link_libraries(vexa-dev PRIVATE vexa_core)
# The tests that run the tool need it built first; their target exists only once tests.cmake ran.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_dependencies vexa_tests vexa-dev)
