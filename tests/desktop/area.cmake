# GUI tests: every test process runs under its own X server and runtime folder (with-display,
# which lets the server pick a free display number, so that tests run side by side) and its
# own session bus (dbus-run-session, started inside them), so that media controls, the idle
# inhibit and the accessibility bus meet only the test's own services; the application's test
# build (vexa-player-test, the same program with the hooks a script drives it by) must be built
# first.
set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    ${CMAKE_SOURCE_DIR}/tests/desktop/with-display dbus-run-session --)
# The player page's run plays through several phases, one of them five retries long: on a
# loaded machine it needs more than the default ceiling.
set(area_properties TIMEOUT 1800)
add_dependencies(${target} vexa-player-test vexa_fake_opensubtitles)
