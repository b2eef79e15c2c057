# The loopback fakes serve HTTP and HTTPS through cpp-httplib (a compiled library: its
# pkg-config flags also select the OpenSSL and zlib support it was built with).
pkg_check_modules(VEXA_FAKES_PC REQUIRED IMPORTED_TARGET cpp-httplib openssl zlib)
target_link_libraries(vexa_fakes PUBLIC PkgConfig::VEXA_FAKES_PC)

# The metadata fakes as a program, for browser tests driven from Node (see its --help).
add_executable(vexa_fake_meta ${CMAKE_SOURCE_DIR}/tests/fakes/runner/vexa_fake_meta.cpp)
target_link_libraries(vexa_fake_meta PRIVATE vexa_fakes)

# The subtitle service's fake as a program, for browser tests (see its --help).
add_executable(vexa_fake_opensubtitles ${CMAKE_SOURCE_DIR}/tests/fakes/runner/vexa_fake_opensubtitles.cpp)
target_link_libraries(vexa_fake_opensubtitles PRIVATE vexa_fakes)

# The device service fake as a program, for browser tests driven from Node (see its --help).
add_executable(vexa_fake_device ${CMAKE_SOURCE_DIR}/tests/fakes/runner/vexa_fake_device.cpp)
target_link_libraries(vexa_fake_device PRIVATE vexa_fakes)

# The Xtream-codes panel fake as a program, for browser tests and hand runs (see its --help).
add_executable(vexa_fake_xtream ${CMAKE_SOURCE_DIR}/tests/fakes/runner/vexa_fake_xtream.cpp)
target_link_libraries(vexa_fake_xtream PRIVATE vexa_fakes)
