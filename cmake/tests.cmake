# One test executable per area folder under tests/, labelled with the area, so that
# `ctest -L playlist` runs one area. tests/fakes is a library the suites share.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE VEXA_FAKE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fakes/*.cpp)
# Programs built on the fakes have their own targets.
list(FILTER VEXA_FAKE_SOURCES EXCLUDE REGEX "/tests/fakes/runner/")
add_library(vexa_fakes STATIC ${VEXA_FAKE_SOURCES} ${CMAKE_SOURCE_DIR}/tests/test_support.cpp)
target_include_directories(vexa_fakes PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(vexa_fakes PUBLIC
    VEXA_TESTDATA_DIR="${VEXA_TESTDATA_DIR}"
    VEXA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
    VEXA_BINARY_DIR="${CMAKE_BINARY_DIR}")
# Tests make their pictures with libvips itself.
target_link_libraries(vexa_fakes PUBLIC vexa_core GTest::gtest GTest::gmock PkgConfig::VEXA_VIPS)
include(cmake/fakes.cmake OPTIONAL)
# The test programs' main: gtest's, run in folders of the process's own.
add_library(vexa_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/test_main.cpp)
target_link_libraries(vexa_test_main PUBLIC vexa_fakes GTest::gtest)

add_custom_target(vexa_tests)
file(GLOB VEXA_TEST_AREAS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(area_dir ${VEXA_TEST_AREAS})
    get_filename_component(area ${area_dir} NAME)
    if(NOT IS_DIRECTORY ${area_dir} OR area MATCHES "^(fakes|e2e|scripts)$")
        continue()
    endif()
    file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS ${area_dir}/*_test.cpp)
    if(NOT area_sources)
        continue()
    endif()
    set(target vexa_tests_${area})
    add_executable(${target} ${area_sources})
    target_link_libraries(${target} PRIVATE vexa_fakes vexa_test_main)
    add_dependencies(vexa_tests ${target})
    # An area may add settings of its own here (an emulator such as xvfb-run, locks).
    set(area_properties)
    include(${area_dir}/area.cmake OPTIONAL)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        # Listing the tests starts the executable (under Xvfb for some areas): on a loaded
        # machine that takes far longer than the default 5 s.
        DISCOVERY_TIMEOUT 300
        PROPERTIES LABELS ${area} TIMEOUT 300 ${area_properties}
        EXTRA_ARGS --gtest_brief=1)
endforeach()
