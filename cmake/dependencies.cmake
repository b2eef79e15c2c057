# Every library the core uses, gathered into one interface target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# The tz library as Debian builds it: the OS time-zone database (USE_OS_TZDB=1).
find_package(date CONFIG REQUIRED)

pkg_check_modules(VEXA_PC REQUIRED IMPORTED_TARGET
    sqlite3 libcurl libpcre2-8 icu-uc icu-i18n fmt libsodium uuid zlib libzip
    libbrotlidec libbrotlienc expat openssl gio-2.0)
# libsecret's headers only: the key store opens the library when it first needs the key.
pkg_check_modules(VEXA_SECRET REQUIRED libsecret-1)
# libvips only in the picture module (CMakeLists.txt) and in the tests that make pictures.
pkg_check_modules(VEXA_VIPS REQUIRED IMPORTED_TARGET vips)

add_library(vexa_deps INTERFACE)
add_library(vexa::deps ALIAS vexa_deps)
target_link_libraries(vexa_deps INTERFACE PkgConfig::VEXA_PC nlohmann_json::nlohmann_json date::date-tz)
target_include_directories(vexa_deps INTERFACE ${VEXA_SECRET_INCLUDE_DIRS})
