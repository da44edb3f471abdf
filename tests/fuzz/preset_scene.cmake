kesvara_fuzzer(fuzz_preset_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/preset_scene_fuzz.cpp LIBS prism_preset)
