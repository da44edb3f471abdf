kesvara_fuzzer(fuzz_load_types_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_types_json_fuzz.cpp
               LIBS prism_common nlohmann_json::nlohmann_json)
