kesvara_fuzzer(fuzz_preset_lights SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_lights_fuzz.cpp LIBS prism_preset)
