# GUI tests: every test process runs under its own session bus (dbus-run-session), so that
# media controls and the idle inhibit meet only the test's own services, and its own X
# server (with-display, which lets the server pick a free display number, so that tests run
# side by side); the application must be built first.
set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    dbus-run-session -- ${CMAKE_SOURCE_DIR}/tests/desktop/with-display)
# The player page's run plays through several phases, one of them five retries long: on a
# loaded machine it needs more than the default ceiling.
set(area_properties TIMEOUT 1800)
add_dependencies(${target} vexa-player vexa_fake_opensubtitles)
