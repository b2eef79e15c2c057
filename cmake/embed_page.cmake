# Build step that stores the page in the core: builds it with scripts/build-web when the
# repository has that script, then compresses web/build (or, without a built page, the
# placeholder page) into the generated source. Run with cmake -P.
#   SOURCE_DIR  the repository; GENERATOR  vexa_embed_page; OUTPUT  the .cpp; STAMP  stamp file
set(page_dir "${SOURCE_DIR}/web/build")
if(EXISTS "${SOURCE_DIR}/scripts/build-web")
    execute_process(COMMAND bash "${SOURCE_DIR}/scripts/build-web"
        WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "scripts/build-web failed (${status})")
    endif()
endif()
if(NOT EXISTS "${page_dir}/index.html")
    set(page_dir "${SOURCE_DIR}/cmake/placeholder-page")
endif()
execute_process(COMMAND "${GENERATOR}" "${page_dir}" "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "embedding the page from ${page_dir} failed (${status})")
endif()
file(TOUCH "${STAMP}")
