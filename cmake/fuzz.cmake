# Fuzz targets (tests/fuzz/*_fuzz.cpp), only with -DVEXA_FUZZ=ON: scripts/fuzz builds them in
# the sanitizer build. The entry points are libFuzzer's; its runtime archive comes from clang
# (libclang-rt-14-dev) and is linked as it is, so GCC builds the code under test.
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
file(GLOB VEXA_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(source ${VEXA_FUZZ_SOURCES})
    get_filename_component(target ${source} NAME_WE)
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE vexa_core ${VEXA_FUZZER_RUNTIME})
endforeach()
