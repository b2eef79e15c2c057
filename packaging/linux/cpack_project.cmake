# Read by cpack before it packs. CPack's own dependency scan (CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
# also adds ldconfig calls to postinst and postrm for any library one folder below /usr/lib,
# which would include the private picture module in /usr/lib/vexa-player. The dependencies are
# found here instead, with the same dpkg-shlibdeps, and CPack's scan stays off.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
find_program(VEXA_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# dpkg-shlibdeps insists on a debian/control in its working folder.
string(RANDOM LENGTH 12 token)
set(work "${CPACK_PACKAGE_DIRECTORY}/_shlibdeps-${token}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
set(arguments)
foreach(binary IN LISTS CPACK_VEXA_LINKED_FILES)
    list(APPEND arguments "-e${binary}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C "${VEXA_SHLIBDEPS}" -O ${arguments}
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE found
    ERROR_VARIABLE complaints
    RESULT_VARIABLE status)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${complaints}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
