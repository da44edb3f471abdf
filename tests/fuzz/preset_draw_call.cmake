kesvara_fuzzer(fuzz_preset_draw_call SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_draw_call_fuzz.cpp LIBS prism_preset nlohmann_json::nlohmann_json)
