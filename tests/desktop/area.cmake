# GUI tests: every test process runs under its own session bus (dbus-run-session), so that
# media controls and the idle inhibit meet only the test's own services, and its own X
# server from xvfb-run. The lock keeps
# two xvfb-run from racing for one display number; the application must be built first.
set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp")
# The player page's run plays through several phases, one of them five retries long: on a
# loaded machine it needs more than the default ceiling.
set(area_properties RESOURCE_LOCK xvfb TIMEOUT 600)
add_dependencies(${target} vexa-player vexa_fake_opensubtitles)
