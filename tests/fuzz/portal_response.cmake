pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
kesvara_fuzzer(fuzz_portal_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_response_fuzz.cpp
    LIBS file_dialog PkgConfig::DBUS)
target_include_directories(fuzz_portal_response PRIVATE ${PROJECT_SOURCE_DIR}/base/file_dialog)
