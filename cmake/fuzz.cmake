# Fuzz targets (tests/fuzz/*_fuzz.cpp), only with -DVEXA_FUZZ=ON: scripts/fuzz builds them in
# the sanitizer build. The entry points are libFuzzer's; its runtime archive comes from clang
# (libclang-rt-14-dev) and is linked as it is, so GCC builds the code under test (clang 14
# cannot read GCC 12's std::expected).

# The timing fuzzer of redaction (tests/fuzz/redact_timing.cpp) is built in every build, since
# its times mean something only in an optimised one without sanitizers.
add_executable(vexa_redact_timing ${CMAKE_SOURCE_DIR}/tests/fuzz/redact_timing.cpp)
target_link_libraries(vexa_redact_timing PRIVATE vexa_core)
if(NOT VEXA_FUZZ)
    return()
endif()
if(NOT VEXA_FUZZER_RUNTIME)
    execute_process(COMMAND clang-14 -print-file-name=libclang_rt.fuzzer-x86_64.a
        OUTPUT_VARIABLE VEXA_FUZZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT EXISTS "${VEXA_FUZZER_RUNTIME}")
    message(FATAL_ERROR "libFuzzer's runtime not found (install clang-14 and libclang-rt-14-dev)")
endif()
# GCC's coverage is not libFuzzer's, so the targets' one coverage signal is built by clang.
set(VEXA_FUZZ_HINT ${CMAKE_BINARY_DIR}/coverage_hint.o)
add_custom_command(OUTPUT ${VEXA_FUZZ_HINT}
    COMMAND clang-14 -O0 -fsanitize-coverage=inline-8bit-counters,pc-table -fPIE
        -c ${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_hint.c -o ${VEXA_FUZZ_HINT}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_hint.c)
file(GLOB VEXA_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(source ${VEXA_FUZZ_SOURCES})
    get_filename_component(target ${source} NAME_WE)
    add_executable(${target} ${source} ${VEXA_FUZZ_HINT})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE vexa_core ${VEXA_FUZZER_RUNTIME})
endforeach()
