kesvara_fuzzer(fuzz_replacement_database SOURCES ${CMAKE_CURRENT_LIST_DIR}/replacement_database_fuzz.cpp
               LIBS prism_texture_cache nlohmann_json::nlohmann_json)
target_include_directories(fuzz_replacement_database PRIVATE ${PROJECT_SOURCE_DIR}/prism/texture_cache)
