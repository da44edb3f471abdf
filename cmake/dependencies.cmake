# Third-party packages, all from Debian. Targets that need a package link its
# imported target; nothing here is added to every target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
find_package(nlohmann_json 3 CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(zstd CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)

if(KESVARA_TESTS OR KESVARA_BENCH)
    find_package(GTest CONFIG REQUIRED)
endif()
if(KESVARA_BENCH)
    find_package(benchmark CONFIG REQUIRED)
endif()
