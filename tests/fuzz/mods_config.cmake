kesvara_fuzzer(fuzz_mods_config
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_config_fuzz.cpp ${PROJECT_SOURCE_DIR}/tests/support/no_guest_calls.cpp
    LIBS runtime_modloader nlohmann_json::nlohmann_json)
